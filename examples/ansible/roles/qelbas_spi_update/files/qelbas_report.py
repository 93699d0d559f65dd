"""The play's report on the controller: BASE.csv and BASE.json, one row per host.

  qelbas_report.py start BASE       an empty report (the play's first host)
  qelbas_report.py add BASE ROW     the host's row (a JSON object), in place of an earlier one

Each file is written whole under a name of its own and renamed over the old one, so that a
reader never sees half a report."""
import csv
import json
import os
import sys

COLUMNS = ["host", "run", "result", "verdict", "design_before", "design_after", "image_sha256",
           "seconds", "status", "error", "reason", "prediction"]


def design(value):
    if value is None or value == "" or value == "None":
        return ""
    return "0x%02X" % int(value)


def cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "yes" if value else "no"
    return value


def write(path, fill):
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        fill(f)
    os.replace(tmp, path)


def save(base, rows):
    write(base + ".json", lambda f: f.write(json.dumps(rows, indent=1) + "\n"))

    def fill(f):
        out = csv.DictWriter(f, fieldnames=COLUMNS, extrasaction="ignore")
        out.writeheader()
        for row in rows:
            out.writerow({k: cell(row.get(k)) for k in COLUMNS})
    write(base + ".csv", fill)


def main():
    what, base = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(base) or ".", exist_ok=True)
    rows = []
    if what == "add":
        try:
            with open(base + ".json") as f:
                rows = json.load(f)
        except FileNotFoundError:
            pass
        row = json.loads(sys.argv[3])
        for key in ("design_before", "design_after"):
            row[key] = design(row.get(key))
        for key in ("status",):
            row[key] = None if row.get(key) in (None, "", "None") else int(row[key])
        row["seconds"] = None if row.get("seconds") in (None, "", "None") else float(row["seconds"])
        row["prediction"] = str(row.get("prediction")).lower() == "true"
        rows = [r for r in rows if r.get("host") != row["host"]] + [row]
    save(base, rows)


if __name__ == "__main__":
    main()
