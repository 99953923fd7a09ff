# UART boot protocol and second-stage operations.
