#!/usr/bin/python3
"""Judges one launch case from what the compositor reports: the launcher ended with 0, the cashier's
window is maximized (fullscreen 1) on the first monitor from the left and the customer's is full
screen (2) on the second; one PASS or FAIL line."""
import json
import sys

name, status, monitors_path, clients_path, seconds = sys.argv[1:6]
problems = []
if status != "0":
    problems.append(f"the launcher ended with {status}")
try:
    monitors = sorted(json.load(open(monitors_path)), key=lambda m: (m["x"], m["y"], m["name"]))
    clients = json.load(open(clients_path))
except (OSError, ValueError) as e:
    print(f"FAIL {name}: unreadable compositor reply ({e})")
    sys.exit(0)
if len(monitors) != 2:
    problems.append(f"the compositor shows {len(monitors)} monitors, not 2")
browser = [c for c in clients if "chrom" in c.get("class", "").lower() or c.get("class", "").startswith("pos-")]
titles = {c.get("title", ""): c for c in browser}


def window(words):
    for title, c in titles.items():
        if any(word in title for word in words):
            return c
    return None


# The tab's page shows in the cashier's window once it has opened there.
for word, index, state in (("cashier", 0, 1), ("customer", 1, 2)):
    c = window([word, "offers"] if word == "cashier" else [word])
    if c is None:
        problems.append(f"no {word} window")
        continue
    if len(monitors) > index and c.get("monitor") != monitors[index].get("id"):
        problems.append(f"{word} on monitor {c.get('monitor')}, not {monitors[index].get('id')}")
    if c.get("fullscreen") != state:
        problems.append(f"{word} has full-screen state {c.get('fullscreen')}, not {state}")
if len(browser) != 2:
    problems.append(f"{len(browser)} browser windows, not 2")
print(f"{'FAIL' if problems else 'PASS'} {name} ({seconds} s): {'; '.join(problems) or 'as configured'}")
