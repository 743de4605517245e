#!/usr/bin/env python3
"""qdxpb kinds: one line per row of the device tables, and with --json the object
{"product_ids": [{"id", "minor", "code", "family"}], "words": [{"word", "reader"}]}, the two
forms telling the same rows."""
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
if sorted(doc) != ["product_ids", "words"]:
    failures.append(f"keys {sorted(doc)}")
products = [l.split() for l in lines if l.startswith("product ")]
words = [l.split() for l in lines if l.startswith("word ")]
if len(products) + len(words) != len(lines):
    failures.append("a line that is neither a product row nor a word")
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
