#!/usr/bin/env python3
"""A standard HTTP server (Python's http.server) that answers each request with what it
understood of it: method, path, query and form fields (decoded), the Basic credential (decoded
with Python's base64) and the Host header, as "Key=value" lines behind "0" and "OK".

usage: reference_http_server.py REQUESTS -- prints its port, serves that many connections."""
import base64
import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def understood(self):
        path, _, query = self.path.partition("?")
        fields = [("Method", self.command), ("Path", path)]
        fields += [("Query." + k, v) for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)]
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            fields.append(("Basic", base64.b64decode(auth[6:], validate=True).decode("latin-1")))
        fields.append(("Host", self.headers.get("Host", "")))
        return fields

    def reply(self, fields):
        body = ("0\nOK\n" + "".join(f"{k}={v}\n" for k, v in fields)).encode("latin-1")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        self.reply(self.understood())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("latin-1")
        form = [("Form." + k, v) for k, v in urllib.parse.parse_qsl(body, keep_blank_values=True)]
        self.reply(self.understood() + form)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 30
print(server.server_address[1], flush=True)
for _ in range(int(sys.argv[1])):
    server.handle_request()
