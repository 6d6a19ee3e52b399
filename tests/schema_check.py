#!/usr/bin/python3
"""Checks every JSON record that the tests saw against the shipped schema.

    schema_check.py SCHEMA RECORDS

RECORDS holds one record a line, as the runs with --json printed them; each must match the
schema. Exits 77 (skipped) without Debian's
python3-jsonschema, or when no test that prints records ran.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed")
    sys.exit(77)

schema_path, records_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

try:
    records = open(records_path, encoding="utf-8", errors="surrogateescape")
except FileNotFoundError:
    # Only the tests that print records make the file: none of them ran.
    print("no test printed a record")
    sys.exit(77)

kinds = set()
failed = 0
count = 0
with records as f:
    for number, line in enumerate(f, 1):
        record = json.loads(line)
        count += 1
        kinds.add("conversion" if "output" in record else "list")
        errors = sorted(validator.iter_errors(record), key=str)
        if errors:
            failed += 1
            if failed <= 10:
                print(f"record {number}: {errors[0].message}\n  {line.strip()}")
if kinds != {"list", "conversion"}:
    # A run of some of the tests only.
    print(f"the tests printed records of {sorted(kinds)} only")
print(f"{count} records checked, {failed} do not match")
sys.exit(1 if failed else 0)
