#!/usr/bin/python3
"""Opens a page in headless Chromium through the DevTools protocol (over a pipe: no network,
no extra packages), and reports what a user would see of it, as JSON on standard output:

  browse_page.py PAGE.html SCREENSHOT.png [WIDTH]

{"load_ms": ..., "errors": [...console errors and exceptions...],
 "bars": [{"picture", "type", "bytes", "height", "fill"}...], "axis": {"yMax", "plotHeight"},
 "gops": [{"gop", "types", "closed", "broken"}...], "hover": {"picture": ..., "tip": ...},
 "scroll": {"gop": ..., "visible": bool}, "width": ..., "overflow": bool}
"""
import json, os, subprocess, sys, tempfile, time

page, shot = os.path.abspath(sys.argv[1]), sys.argv[2]
width = int(sys.argv[3]) if len(sys.argv) > 3 else 1280

to_browser_r, to_browser_w = os.pipe()
from_browser_r, from_browser_w = os.pipe()
profile = tempfile.mkdtemp(prefix="m1v_chromium_")
args = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
        "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--user-data-dir=" + profile,
        f"--window-size={width},900", "about:blank"]
# The protocol uses descriptors 3 (commands in) and 4 (answers out) of the browser.
def child_fds():
    os.dup2(to_browser_r, 3)
    os.dup2(from_browser_w, 4)
browser = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=child_fds, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
os.close(to_browser_r)
os.close(from_browser_w)
buffer = b""
next_id = 0
events = []

def read_message():
    global buffer
    while b"\0" not in buffer:
        chunk = os.read(from_browser_r, 1 << 16)
        if not chunk:
            raise RuntimeError("the browser closed the pipe")
        buffer += chunk
    message, buffer = buffer.split(b"\0", 1)
    return json.loads(message)

def call(method, session=None, **params):
    global next_id
    next_id += 1
    request = {"id": next_id, "method": method, "params": params}
    if session:
        request["sessionId"] = session
    os.write(to_browser_w, json.dumps(request).encode() + b"\0")
    while True:
        m = read_message()
        if m.get("id") == next_id:
            if "error" in m:
                raise RuntimeError(f"{method}: {m['error']}")
            return m.get("result", {})
        events.append(m)

def wait_event(name, session, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for i, m in enumerate(events):
            if m.get("method") == name and m.get("sessionId") == session:
                return events.pop(i)
        events.append(read_message())
    raise RuntimeError("no " + name)

def evaluate(session, expression):
    r = call("Runtime.evaluate", session, expression=expression, returnByValue=True, awaitPromise=True)
    if "exceptionDetails" in r:
        raise RuntimeError(json.dumps(r["exceptionDetails"]))
    return r["result"].get("value")

try:
    target = call("Target.createTarget", url="about:blank")["targetId"]
    session = call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
    for domain in ("Page", "Runtime", "Log"):
        call(domain + ".enable", session)
    call("Emulation.setDeviceMetricsOverride", session, width=width, height=900, deviceScaleFactor=1, mobile=False)
    started = time.time()
    call("Page.navigate", session, url="file://" + page)
    wait_event("Page.loadEventFired", session, timeout=60)
    load_ms = (time.time() - started) * 1000
    result = {"load_ms": round(load_ms)}
    result["bars"] = evaluate(session, """Array.from(document.querySelectorAll('#sizes rect.bar')).map(r => ({
        picture: +r.dataset.picture, type: r.dataset.type, bytes: +r.dataset.bytes, count: +r.dataset.count,
        height: +r.getAttribute('height'), fill: getComputedStyle(r).fill, tip: r.dataset.tip}))""")
    result["axis"] = evaluate(session, """(s => ({yMax: +s.dataset.yMax, plotHeight: +s.dataset.plotHeight}))
        (document.getElementById('sizes'))""")
    result["gops"] = evaluate(session, """Array.from(document.querySelectorAll('#strip .gop')).map(g => ({
        gop: +g.dataset.gop, types: g.dataset.types, closed: g.dataset.closed === '1', broken: g.dataset.broken === '1',
        cells: Array.from(g.querySelectorAll('i')).map(c => c.textContent).join('')}))""")
    result["width"] = evaluate(session, "document.documentElement.scrollWidth")
    result["overflow"] = evaluate(session, "document.documentElement.scrollWidth > window.innerWidth")
    # Hover the middle bar as a user would, and read the tooltip that shows.
    bars = result["bars"]
    if bars:
        pick = len(bars) // 2
        box = evaluate(session, f"""(r => {{ const b = r.getBoundingClientRect(); r.scrollIntoView({{block: 'center'}});
            const c = r.getBoundingClientRect(); return {{x: c.left + c.width / 2, y: c.top + Math.max(c.height, 2) / 2 }}; }})
            (document.querySelectorAll('#sizes rect.bar')[{pick}])""")
        call("Input.dispatchMouseEvent", session, type="mouseMoved", x=box["x"], y=box["y"])
        time.sleep(0.1)
        tip = evaluate(session, "(t => ({shown: getComputedStyle(t).display !== 'none', text: t.textContent}))(document.getElementById('tip'))")
        result["hover"] = {"picture": bars[pick]["picture"], "tip": tip["text"], "shown": tip["shown"]}
    # Click a GOP's bar in the per-GOP rate plot: its row in the strip must come into view.
    # (the last GOP bar whose GOP has a row in the strip)
    gop_bars = evaluate(session, """Array.from(document.querySelectorAll('#rate-gops rect[data-gop]'))
        .filter(r => document.getElementById('gop-' + r.dataset.gop)).length""")
    if gop_bars:
        last = evaluate(session, """(r => { r.scrollIntoView({block: 'center'}); const c = r.getBoundingClientRect();
            return {gop: +r.dataset.gop, x: c.left + c.width / 2, y: c.bottom - 1}; })
            (Array.from(document.querySelectorAll('#rate-gops rect[data-gop]'))
              .filter(r => document.getElementById('gop-' + r.dataset.gop)).pop())""")
        for kind in ("mousePressed", "mouseReleased"):
            call("Input.dispatchMouseEvent", session, type=kind, x=last["x"], y=last["y"], button="left", clickCount=1)
        time.sleep(0.3)
        visible = evaluate(session, f"""(g => {{ if (!g) return false; const s = document.getElementById('strip');
            const a = g.getBoundingClientRect(), b = s.getBoundingClientRect();
            return a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && a.top >= 0 && a.bottom <= window.innerHeight; }})
            (document.getElementById('gop-{last["gop"]}'))""")
        result["scroll"] = {"gop": last["gop"], "visible": visible}
    evaluate(session, "window.scrollTo(0, 0)")
    height = evaluate(session, "document.documentElement.scrollHeight")
    call("Emulation.setDeviceMetricsOverride", session, width=width, height=min(int(height), 16000), deviceScaleFactor=1,
         mobile=False)
    import base64
    data = call("Page.captureScreenshot", session, format="png", captureBeyondViewport=True)["data"]
    with open(shot, "wb") as f:
        f.write(base64.b64decode(data))
    errors = []
    for m in events:
        method = m.get("method", "")
        p = m.get("params", {})
        if method == "Runtime.exceptionThrown":
            errors.append(p["exceptionDetails"].get("text", "exception"))
        elif method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
            errors.append(" ".join(str(a.get("value", "")) for a in p.get("args", [])))
        elif method == "Log.entryAdded" and p["entry"].get("level") == "error":
            errors.append(p["entry"].get("text", ""))
    result["errors"] = errors
    print(json.dumps(result))
finally:
    try:
        call("Browser.close")
    except Exception:
        pass
    try:
        browser.wait(timeout=10)
    except Exception:
        browser.kill()
    subprocess.run(["rm", "-rf", profile])
