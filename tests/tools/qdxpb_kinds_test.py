#!/usr/bin/env python3
"""qdxpb kinds: one line per row of the device tables, and with --json the object
{"product_ids": [{"id", "minor", "code", "family"}], "words": [{"word", "reader"}],
"new_header_ids", "cgi_models", "stream_setting_offsets", "stream_settings"}, the two forms
telling the same rows."""
import json
import subprocess
import sys

qdxpb = sys.argv[1]
failures = []


def run(*args):
    p = subprocess.run([qdxpb, *args], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        sys.exit(f"qdxpb {' '.join(args)} exited {p.returncode}: {p.stderr}")
    return p.stdout


lines = run("kinds").splitlines()
doc = json.loads(run("kinds", "--json"))
if sorted(doc) != ["cgi_models", "new_header_ids", "product_ids", "stream_setting_offsets", "stream_settings", "words"]:
    failures.append(f"keys {sorted(doc)}")
products = [l.split() for l in lines if l.startswith("product ")]
words = [l.split() for l in lines if l.startswith("word ")]
newheader = [l.split() for l in lines if l.startswith("newheader ")]
models = [l.split() for l in lines if l.startswith("model ")]
settings = [l.split() for l in lines if l.startswith("setting ")]
if len(products) + len(words) + len(newheader) + len(models) + len(settings) != len(lines):
    failures.append("a line of no table")
if [n[1] for n in newheader] != doc["new_header_ids"] or len(newheader) != 3:
    failures.append(f"newer-header models {newheader} against {doc['new_header_ids']}")
if [[m[1], m[2]] for m in models] != [[m["id"], "role=" + m["role"]] for m in doc["cgi_models"]] or \
        [m["role"] for m in doc["cgi_models"]] != ["fourth", "further", "further", "further"]:
    failures.append(f"CGI models {models} against {doc['cgi_models']}")
known_ids = {row["id"] for row in doc["product_ids"]}
for m in doc["cgi_models"] + [{"id": i} for i in doc["new_header_ids"]]:
    if m["id"] not in known_ids:
        failures.append(f"model {m['id']} is no product id of the table")
offsets = doc["stream_setting_offsets"]
if offsets != [2, 3, 4, 13, 14, 15, 16, 17, 20, 95, 96, 97, 98, 99, 100]:
    failures.append(f"setting offsets {offsets}")
if len(settings) != 6 or len(doc["stream_settings"]) != 6:
    failures.append("not six stream settings")
for line, setting in zip(settings, doc["stream_settings"]):
    want = [f"setting", setting["name"], "offsets=" + ",".join(map(str, offsets))] + \
        [f"rate{r}=" + ",".join(map(str, v)) for r, v in zip(["15or30", "18or36"], setting["variants"])]
    if line != want:
        failures.append(f"setting text {line} against {want}")
    # The variant is chosen by the rate byte (offset 16) each variant writes back.
    rates = [v[offsets.index(16)] for v in setting["variants"]]
    if rates[0] not in (15, 30) or rates[1] not in (18, 36):
        failures.append(f"setting {setting['name']} writes rates {rates}")
if len(doc["product_ids"]) != 59 or len(products) != 59:
    failures.append(f"{len(doc['product_ids'])} / {len(products)} product rows, not 59")
if len(doc["words"]) != 3 or len(words) != 3:
    failures.append("not three product-type words")
families = {1: {1, 4, 5, 6}, 2: {2, 7, 8, 9, 14, 15, 16}, 3: {3, 10, 11, 12, 13}, 4: {39, 40, 46, 47, 52, 53}}
for row, line in zip(doc["product_ids"], products):
    if sorted(row) != ["code", "family", "id", "minor"]:
        failures.append(f"fields {sorted(row)}")
    code = row["code"]
    family = next((f for f, codes in families.items() if code in codes), 0)
    if not 1 <= code <= 57 or code == 3 or row["family"] != family:
        failures.append(f"row {row}")
    minor = row["minor"] if row["minor"] is not None else "-"
    if line[1:5] != [row["id"], minor, f"code={code}", f"family={family}"]:
        failures.append(f"text {line} against {row}")
    reader = "QDXFjelDWReader" if code == 31 else "QDXHaskDWReader" if family == 2 else "QDXDWReader1"
    if line[5] != "reader=" + reader:
        failures.append(f"reader of {line}")
readers = [w["reader"] for w in doc["words"]]
if readers != ["QDXFjelDWReader", "QDXGormDWReader", "_DWReader"]:
    failures.append(f"word readers {readers}")
if [w[1] for w in words] != [w["word"] for w in doc["words"]]:
    failures.append("the text and JSON words differ")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("qdxpb kinds: both forms list the same", len(products), "rows and", len(words), "words")
