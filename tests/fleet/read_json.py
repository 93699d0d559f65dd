"""What the fleet test reads from the play's JSON: the role's report on the controller and the
failures in the playbook's output.

  python3 read_json.py failure OUTPUT HOST  the message the role failed HOST with ("status N:
                                            ..."), from the playbook's output OUTPUT; nothing
                                            where the host failed otherwise
  python3 read_json.py row REPORT HOST      HOST's row in the report REPORT (its .json), as
                                            "result verdict before after status error", "-" for
                                            a field that has no value
  python3 read_json.py hosts REPORT         the hosts of the report's rows, in its order
"""
import json
import sys


def failure(output, host):
    prefix = "fatal: [%s]: FAILED! => " % host
    for line in open(output):
        if line.startswith(prefix):
            msg = json.loads(line[len(prefix):]).get("msg", "")
            if msg.startswith("status "):
                print(msg)


def row(report, host):
    for r in json.load(open(report)):
        if r["host"] == host:
            print(r["result"], r["verdict"] or "-", r["design_before"] or "-",
                  r["design_after"] or "-", "-" if r["status"] is None else r["status"],
                  r["error"])


def hosts(report):
    print(" ".join(r["host"] for r in json.load(open(report))))


{"failure": failure, "row": row, "hosts": hosts}[sys.argv[1]](*sys.argv[2:])
