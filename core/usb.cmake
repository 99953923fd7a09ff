# USB boot protocol and second-stage operations.
