#!/usr/bin/python3
"""Checks an HTML report as a browser shows it against what the report is about.

  check_html_report.py PAGE.html SCREENSHOT.png EXPECTED.json [MAX_LOAD_MS]

EXPECTED.json: m1vinspect's JSON document (--format json --pictures), or {"pictures": [{"display": n, "type": "I", "bytes": n}...],
                "gops": [{"index": n, "types": "IBBP...", "closed": bool, "broken": bool}...]}
Each picture bar must carry its picture's number, type and size, be as tall as its size on the
plot's axis, and be filled with its type's colour; each GOP row must match its GOP; hovering
a bar must show that picture's facts; clicking a GOP's rate bar must bring its row into view;
the page must log no error. Prints the mismatches (and the browser's figures); exit status 1
if there is any."""
import json, os, subprocess, sys

page, shot, expected_path = sys.argv[1:4]
max_load_ms = float(sys.argv[4]) if len(sys.argv) > 4 else 10000
here = os.path.dirname(os.path.abspath(__file__))
run = subprocess.run(["/usr/bin/python3", os.path.join(here, "browse_page.py"), page, shot, "1280"],
                     capture_output=True, text=True, timeout=300)
if run.returncode != 0:
    print("the browser run failed:", run.stderr[-2000:])
    sys.exit(1)
seen = json.loads(run.stdout)
expected = json.load(open(expected_path))
if expected.get("program") == "m1vinspect":
    # m1vinspect's own JSON document: its pictures and GOPs are what the page must show.
    expected = {"pictures": [{"display": p["display_picture_number"], "type": p["pict_type"], "bytes": p["pkt_size"]}
                             for p in expected["pictures"]],
                "gops": [{"index": g["gop"], "types": g["types"], "closed": g["closed_gop"], "broken": g["broken_link"]}
                         for g in expected["gops"]]}
colours = {"I": "rgb(214, 39, 40)", "P": "rgb(31, 119, 180)", "B": "rgb(44, 160, 44)", "D": "rgb(140, 86, 75)"}
failures = []
bars = {b["picture"]: b for b in seen["bars"]}
axis = seen["axis"]
pictures = expected["pictures"]
if not expected.get("aggregated") and len(seen["bars"]) != len(pictures):
    failures.append(f"{len(seen['bars'])} bars for {len(pictures)} pictures")
for p in pictures:
    b = bars.get(p["display"])
    if b is None:
        failures.append(f"no bar for picture {p['display']}")
        continue
    if b["type"] != p["type"]:
        failures.append(f"picture {p['display']}: bar type {b['type']}, picture type {p['type']}")
    if b["bytes"] != p["bytes"]:
        failures.append(f"picture {p['display']}: bar says {b['bytes']} bytes, the picture has {p['bytes']}")
    want = p["bytes"] / axis["yMax"] * axis["plotHeight"]
    if abs(b["height"] - want) > 0.01:
        failures.append(f"picture {p['display']}: bar {b['height']:.3f} px tall, its size gives {want:.3f} px")
    if b["fill"] != colours.get(p["type"]):
        failures.append(f"picture {p['display']}: fill {b['fill']}, {p['type']} is {colours.get(p['type'])}")
gops = {g["gop"]: g for g in seen["gops"]}
for g in expected["gops"]:
    row = gops.get(g["index"])
    if row is None:
        failures.append(f"no strip row for GOP {g['index']}")
        continue
    if row["types"] != g["types"] or row["cells"] != g["types"]:
        failures.append(f"GOP {g['index']}: row {row['types']!r}/{row['cells']!r}, GOP {g['types']!r}")
    if row["closed"] != g["closed"] or row["broken"] != g["broken"]:
        failures.append(f"GOP {g['index']}: closed/broken {row['closed']}/{row['broken']}, GOP {g['closed']}/{g['broken']}")
hover = seen.get("hover")
if seen["bars"] and not (hover and hover["shown"]):
    failures.append("hovering a bar shows no tooltip")
elif hover and pictures:
    p = next(p for p in pictures if p["display"] == hover["picture"])
    want = f"picture {p['display']} · {p['type']} · "
    if not hover["tip"].startswith(want) or f"{p['bytes']:,}".replace(",", "\u2009") not in hover["tip"]:
        failures.append(f"hovering picture {p['display']} shows {hover['tip']!r}")
if expected["gops"] and not (seen.get("scroll") and seen["scroll"]["visible"]):
    failures.append(f"clicking GOP {seen.get('scroll', {}).get('gop')} did not bring its row into view")
if seen["errors"]:
    failures.append("the page logged errors: " + "; ".join(seen["errors"]))
if seen["overflow"]:
    failures.append(f"the page is wider than the 1280 px window ({seen['width']} px)")
if seen["load_ms"] > max_load_ms:
    failures.append(f"the page took {seen['load_ms']} ms to load (bound {max_load_ms:.0f} ms)")
print(json.dumps({"load_ms": seen["load_ms"], "bars": len(seen["bars"]), "gops": len(seen["gops"])}))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
