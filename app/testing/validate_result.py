#!/usr/bin/env python3
"""Checks result documents against the shipped result schema: prints nothing and exits 0 when
each holds, else one line a fault naming the file and where in it, and exits 1. Exits 2 with the
reason when the schema cannot be checked at all (no jsonschema module)."""
import json
import sys

try:
    import jsonschema
except ImportError as e:
    sys.exit("cannot validate results: the python3 module jsonschema is missing "
             "(Debian package python3-jsonschema): %s" % e)

if len(sys.argv) < 3:
    sys.exit("usage: validate_result.py SCHEMA RESULT...")
with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
faults = 0
for path in sys.argv[2:]:
    try:
        with open(path) as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        print("%s: %s" % (path, e))
        faults += 1
        continue
    # The fault deepest in the document's kind (a pack run or a script run), not "matches
    # neither kind".
    error = jsonschema.exceptions.best_match(validator.iter_errors(doc))
    if error is not None:
        where = "/".join(str(p) for p in error.absolute_path) or "(the document)"
        print("%s: %s: %s" % (path, where, error.message))
        faults += 1
sys.exit(1 if faults else 0)
