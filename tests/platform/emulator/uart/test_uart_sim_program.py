"""The kilnar_uart_sim program's command line: -h and --help print the usage
and end with 0; a call without boards ends with 2."""
import subprocess
import sys

program = sys.argv[1]
failures = []
for option in ("-h", "--help"):
    r = subprocess.run([program, option], capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or not r.stdout.startswith("usage: kilnar_uart_sim"):
        failures.append("%s: rc=%d out=%r err=%r" % (option, r.returncode, r.stdout, r.stderr))
r = subprocess.run([program], capture_output=True, text=True, timeout=60)
if r.returncode != 2 or "usage: kilnar_uart_sim" not in r.stderr:
    failures.append("no boards: rc=%d err=%r" % (r.returncode, r.stderr))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
