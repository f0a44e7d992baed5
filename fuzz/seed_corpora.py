#!/usr/bin/env python3
"""Writes the starting corpora (fuzz/corpus/<target>/) from the recorded SDK exchanges under
tests/ and from the cases of the unit tables. scripts/fuzz grows them; `scripts/fuzz --merge`
keeps the smallest set with the same coverage. Run once; re-running only adds files."""
import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
FIXTURE = ROOT / "tests" / "localcloud" / "fixtures" / "firestore_exchanges.json"


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


def exchanges():
    return [e for e in json.loads(FIXTURE.read_text())["exchanges"] if "method" in e]


def raw_request(e):
    body = e.get("bodyRaw")
    if body is None:
        body = json.dumps(e["body"], separators=(",", ":")) if e.get("body") is not None else ""
    head = f'{e["method"]} {e["url"]} HTTP/1.1\r\n'
    for name, value in e["headers"].items():
        if name.lower() == "content-length":
            value = str(len(body.encode()))
        head += f"{name}: {value}\r\n"
    return head + "\r\n" + body


def main():
    ex = exchanges()
    # The local services: the SDK's own requests, one and two (keep-alive) per input, and upgrades.
    for i, e in enumerate(ex[:24]):
        put("fuzz_http_request", raw_request(e))
        if i + 1 < len(ex):
            put("fuzz_http_request", raw_request(e) + raw_request(ex[i + 1]))
    put("fuzz_http_request", "GET /live HTTP/1.1\r\nHost: 127.0.0.1:41009\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    put("fuzz_http_request", "POST /x HTTP/1.0\r\nHost: [::1]:41009\r\nConnection: keep-alive\r\n"
        "Content-Length: 3\r\nExpect: 100-continue\r\n\r\nabc")
    put("fuzz_http_request", "POST /x HTTP/1.1\r\nHost: localhost:41009\r\nTransfer-Encoding: chunked\r\n\r\n")

    for e in ex:
        path = e["path"]
        body = e.get("body")
        if not isinstance(body, dict):
            continue
        for op in ("commit", "runQuery", "batchGet"):
            if path.endswith(":" + op):
                parent = path.split("/documents", 1)[1].rsplit(":", 1)[0].lstrip("/")
                put("fuzz_firestore_requests", f"{op} {parent}\n" + json.dumps(body))
        for w in body.get("writes", []):
            fields = w.get("update", {}).get("fields")
            if fields:
                put("fuzz_firestore_values", json.dumps(fields))
    commits = [e for e in ex if e["path"].endswith(":commit") and isinstance(e.get("body"), dict)]
    queries = [e for e in ex if e["path"].endswith(":runQuery") and isinstance(e.get("body"), dict)]
    for c, q in zip(commits, queries):
        parent = q["path"].split("/documents", 1)[1].rsplit(":", 1)[0].lstrip("/")
        put("fuzz_firestore_requests", "commit \n" + json.dumps(c["body"]) + "\x1e" + f"runQuery {parent}\n" + json.dumps(q["body"]))
    for text in ("2025-03-04T05:06:07.123000000Z", "1970-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                 "a.b.`odd name`", "`a\\`b`.c", '[1, "x", true, null, {"k": [2.5]}]'):
        put("fuzz_firestore_values", text)

    # The AI proxy's stream and the short JSON replies.
    for text in ('data: {"t":"Hel"}\n\ndata: {"t":"lo"}\n\ndata: [DONE]\n\n',
                 'data: {"t":"a"}\n\ndata: {"t":"\u00e9"}\n\n\n\ndata: [DONE]\n\ntail',
                 'data: {"t":"a"}\r\n\r\ndata: {"error":"Rate limit exceeded"}\n\n',
                 'event: message\ndata: {"t":"x"}\n\ndata: \xff\n\n'):
        put("fuzz_event_stream", text)
    for text in ('```json\n[{"label":"A","prompt":"a"},\n {"label":"B","prompt":"b"}, ]\n```',
                 "Sure! Here: [1, 2] Hope it helps.", '{"label":"A"}', "Use {braces} wisely: [1,2]",
                 '[{"a":1,\t}]', '[{"type":"question","question":"q?","answer":"a"},{"type":"note"}]',
                 '{"error":"Rate limit exceeded (429)"}', '{"text":"Summary"}'):
        put("fuzz_ai_replies", text)

    for text in ("CmdOrCtrl+Shift+Space", "CommandOrControl+Shift+Space", "Alt+Esc", "Super+K", "Ctrl+PageUp",
                 "CmdOrCtrl+Shift+Alt+Super+F24", "Ctrl+-", "Ctrl+[", "Ctrl+'", " Ctrl + B ", "Ctrl+Plus", "F5",
                 "CmdOrCtrl+", "Ctrl++", "Shift+ArrowLeft"):
        put("fuzz_accelerator", text)
    put("fuzz_env_file", "# comment\nPLAIN=value\nexport EXPORTED=yes\n  SPACED =  padded  \nTRAILING=abc # note\n"
        "SINGLE='lit $X \\n'\nDOUBLE=\"a\\nb \\\"q\\\"\"\nEMPTY=\n")
    put("fuzz_env_file", "OK=1\nQ=\"open\n")
    put("fuzz_env_file", "GOOGLE_DESKTOP_OAUTH_CLIENT_ID=abc.apps.googleusercontent.com\nKORVEL_AI_MODEL=m\n")

    put("fuzz_window_state", '{"windowBounds":{"x":100,"y":80,"width":360,"height":600},"opacity":0.85}')
    put("fuzz_window_state", '{"windowBounds":{"x":1e308,"y":-5,"width":0,"height":"tall"},"opacity":-1}')
    put("fuzz_window_state", '{"windowBounds":[1,2]}')
    put("fuzz_shortcuts", '{"assist":"CmdOrCtrl+Enter","focus":"Ctrl+I","listen":"Ctrl+N","show":"Ctrl+B"}'
        "\\\x02Alt+F5\\\x00Ctrl+B")
    put("fuzz_shortcuts", '{"assist":"Ctrl+B","show":"Ctrl+B","listen":5}')

    for text in ("GET /callback?code=4%2F0Adeu&state=s1&scope=openid HTTP/1.1",
                 "GET /callback?error=access_denied&state=expected-state HTTP/1.1",
                 "GET /callback?state=expected-state&code=c HTTP/1.1",
                 "GET /favicon.ico HTTP/1.1", '{"id_token":"eyJ.x.y","access_token":"a"}',
                 "consent=abc&decision=allow&email=ada%40example.com&name=Ada+L",
                 "client_id=id&client_secret=s&grant_type=authorization_code&code=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2F"
                 "&code_verifier=v"):
        put("fuzz_oauth", text)

    sig_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None
    signatures = []
    if sig_dir:
        signatures = [(sig_dir / name).read_text().strip() for name in ("sig1", "sig2")]
    for sig in signatures:
        put("fuzz_update", "\x03" + sig)
        put("fuzz_update", json.dumps({"version": "1.2.3", "notes": "n", "pub_date": "2026-01-01T00:00:00Z",
                                       "platforms": {"linux-x86_64": {"url": "https://127.0.0.1/b.tar.gz",
                                                                      "signature": sig}}}))
    put("fuzz_update", json.dumps({"version": "v2.0.0-rc.1+build.5", "url": "https://x/y", "signature": "c2ln"}))
    put("fuzz_update", "\x011.2.3-alpha.1+b\n1.2.3")
    put("fuzz_update", "\x02RWQ41E48fBkPwJKuX8+qUSKJqAkOP7RQbOlerZNDKI1A4PuAKDqNd3J1")

    for text in ('{"setup":{"model":"models/gemini-live"}}',
                 '{"setup":{"model":"m"}}\x1e{"realtimeInput":{"audio":{"data":"AAA=","mimeType":"audio/pcm;rate=16000"}}}',
                 '{"setup":{"model":"m"}}\x1e{"realtimeInput":{"audio":{"data":"AAAA","mimeType":"audio/pcm;rate=16000"},'
                 '"audioStreamEnd":true}}',
                 '{"realtimeInput":{"audioStreamEnd":true}}', '{"setup":{"model":1}}', "[1]"):
        put("fuzz_live_messages", text)

    put("fuzz_pcm", bytes(range(256)))


if __name__ == "__main__":
    main()
