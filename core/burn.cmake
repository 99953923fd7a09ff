# Burn thread, burn sequence, burn log and the ADB erase path.
