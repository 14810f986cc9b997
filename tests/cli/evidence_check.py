#!/usr/bin/python3
"""Checks an audit's evidence file of a broken history from the file alone.

Written from the description in veskaudit(1), "Evidence of a broken history", with nothing of
veskaudit's own code: Python's hashlib and json, and Ed25519 from the cryptography package.

Usage: evidence_check.py FILE. Prints one line per conflict confirmed and exits 0 when every
conflict holds and there is at least one; otherwise prints why and exits 1.
"""
import calendar
import hashlib
import json
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

HEX64 = re.compile(r"[0-9a-f]{64}\Z")
RFC3339 = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))\Z")


class Refused(Exception):
    pass


def need(cond, why):
    if not cond:
        raise Refused(why)


def sha256_hex(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def instant(text):
    """An RFC 3339 time as (seconds since the epoch in UTC, nanoseconds)."""
    m = RFC3339.match(text) if isinstance(text, str) else None
    need(m, "not a time: %r" % (text,))
    y, mo, d, h, mi, s = (int(m.group(k)) for k in range(1, 7))
    nanos = int((m.group(7) or "").ljust(9, "0"))
    offset = 0
    if not m.group(8):
        offset = (int(m.group(10)) * 60 + int(m.group(11))) * 60
        if m.group(9) == "-":
            offset = -offset
    return (calendar.timegm((y, mo, d, h, mi, s)) - offset, nanos)


def head(evidence, name, key):
    h = evidence[name]
    payload = h["payload"]
    try:
        key.verify(bytes.fromhex(h["signature"]), payload.encode("utf-8"))
    except (InvalidSignature, ValueError):
        raise Refused("%s: the signature does not verify" % name)
    fields = json.loads(payload)
    for k in ("log_id", "index", "root_hash", "signed_at", "tree_size"):
        need(k in fields, "%s: the payload has no %s" % (name, k))
    return fields


def fold(placed, tree):
    """Folds a placed leaf's proof up to the root of the tree {root_hash, tree_size}."""
    leaf, i, n = placed["leaf"], placed["position"], tree["tree_size"]
    need(isinstance(leaf, str) and HEX64.match(leaf), "a leaf is not 64 hex digits")
    need(isinstance(i, int) and 0 <= i < n, "position %r is outside the tree" % (i,))
    node = sha256_hex("leaf:" + leaf)
    proof = list(placed["proof"])
    while n > 1:
        if i % 2 == 0 and i + 1 == n:
            node = sha256_hex("node:" + node + ":" + node)
        else:
            need(proof, "the proof is too short")
            p = proof.pop(0)
            need(isinstance(p, str) and HEX64.match(p), "a proof node is not 64 hex digits")
            node = sha256_hex("node:" + (node + ":" + p if i % 2 == 0 else p + ":" + node))
        i //= 2
        n = (n + 1) // 2
    need(not proof, "the proof is too long")
    need(node == tree["root_hash"], "leaf at position %d is not under the root" % placed["position"])


EMPTY = ("", False, 0, None)


def same_members(preimage, line, where):
    folded = {k.lower(): v for k, v in line.items()}
    for k, v in preimage.items():
        got = folded.get(k.lower())
        if isinstance(v, dict):
            need(isinstance(got, dict), "%s: the line's %s is not an object" % (where, k))
            same_members(v, got, where + "." + k)
        elif k.endswith("_at"):
            if got is None:
                need(instant(v) == instant("0001-01-01T00:00:00Z"), "%s: the line has no %s" % (where, k))
            else:
                need(instant(got) == instant(v), "%s: the line's %s differs" % (where, k))
        elif k.lower() not in folded:
            need(v in EMPTY and not isinstance(v, dict), "%s: the line has no %s" % (where, k))
        else:
            need((type(got) is bool) == (type(v) is bool) and got == v,
                 "%s: the line's %s differs" % (where, k))


def entry(placed, tree, where):
    """An entry of the export: its preimage, leaf and line agree, and it is under the tree."""
    pre = placed["preimage"]
    need(sha256_hex(pre) == placed["leaf"], "%s: the preimage does not hash to the leaf" % where)
    fields = json.loads(pre)
    need(fields.get("sequence") == placed["sequence"], "%s: the preimage names another sequence" % where)
    line = json.loads(placed["line"])
    need(isinstance(line, dict), "%s: the line is not an object" % where)
    folded = {k.lower(): v for k, v in line.items()}
    need(folded.get("leaf") == placed["leaf"], "%s: the line states another leaf" % where)
    same_members(fields, line, where)
    fold(placed, tree)
    return fields


def check(evidence):
    need(evidence.get("schema") == "vesk.evidence/1", "not an evidence file")
    key_hex = evidence["public_key"]
    need(isinstance(key_hex, str) and HEX64.match(key_hex), "the key is not 64 hex digits")
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(key_hex))
    earlier = head(evidence, "earlier_head", key)
    later = head(evidence, "later_head", key)
    need(earlier["log_id"] == later["log_id"], "the heads name different logs")
    conflicts = evidence["conflicts"]
    need(conflicts, "no conflict is shown")
    said = []
    for c in conflicts:
        kind = c["kind"]
        if kind == "rewritten":
            fold(c["earlier"], earlier)
            entry(c["later"], later, "later")
            s = c["sequence"]
            need(c["earlier"]["sequence"] == s and c["later"]["sequence"] == s,
                 "rewritten: the leaves are of different sequences")
            need(c["earlier"]["leaf"] != c["later"]["leaf"], "rewritten: the leaves are the same")
            said.append("rewritten: sequence %d has another leaf under the later head" % s)
        elif kind == "truncated":
            need(instant(later["signed_at"]) >= instant(earlier["signed_at"]),
                 "truncated: the later head was signed first")
            need(later["index"] < earlier["index"], "truncated: the later head does not end first")
            said.append("truncated: the later head ends at %d, the earlier at %d"
                        % (later["index"], earlier["index"]))
        elif kind == "backdated_removal":
            t = entry(c["tombstone"], later, "tombstone")
            fold(c["earlier"], earlier)
            stone = t.get("tombstone")
            need(isinstance(stone, dict), "backdated_removal: the entry carries no tombstone")
            held = c["earlier"]["sequence"]
            need(t["sequence"] > earlier["index"], "backdated_removal: the tombstone is not new")
            need(stone["from_sequence"] <= held <= stone["to_sequence"],
                 "backdated_removal: the tombstone does not name the entry held")
            need(instant(stone["removed_at"]) < instant(earlier["signed_at"]),
                 "backdated_removal: the removal is not before the earlier head")
            said.append("backdated_removal: sequence %d removed before the head that held it" % held)
        elif kind == "inserted":
            fields = entry(c["later"], later, "later")
            s = fields["sequence"]
            nxt, prev = c["earlier"]["next"], c["earlier"]["previous"]
            fold(nxt, earlier)
            need(s <= earlier["index"], "inserted: the sequence is above the earlier head")
            need(nxt["sequence"] > s, "inserted: the next leaf is not above the sequence")
            if prev is None:
                need(nxt["position"] == 0, "inserted: leaves below the sequence are not shown")
            else:
                fold(prev, earlier)
                need(prev["sequence"] < s, "inserted: the previous leaf is not below the sequence")
                need(prev["position"] + 1 == nxt["position"], "inserted: the leaves are not neighbours")
            said.append("inserted: sequence %d, which the earlier head did not hold" % s)
        else:
            raise Refused("unknown kind %r" % (kind,))
    return said


def main(argv):
    if len(argv) != 2:
        print("usage: evidence_check.py FILE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            evidence = json.loads(f.read().decode("utf-8"))
        for line in check(evidence):
            print("confirmed " + line)
        return 0
    except (Refused, ValueError, KeyError, TypeError, AttributeError) as e:
        print("refused: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
