#!/usr/bin/python3
"""Writes 1,000 compact token-server style replies (one per line) and, for each, the
top-level string and integer members as python3's json module reads them back."""
import json, random, sys

rng = random.Random(20261213)
ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~+/= &%'é€"
KNOWN = ["access_token", "refresh_token", "expires_in", "scope", "token_type", "error",
         "error_description", "id_token"]


def text(n):
    return "".join(rng.choice(ALPHABET) for _ in range(n))


def value(depth):
    kind = rng.randrange(7 if depth < 3 else 3)
    if kind == 0:
        return text(rng.randrange(0, 40))
    if kind == 1:
        return rng.randrange(0, 10 ** rng.randrange(1, 12))
    if kind == 2:
        return None
    if kind in (3, 4):
        return [rng.choice([rng.randrange(1000), text(5)]) for _ in range(rng.randrange(4))]
    return {text(4) or "k": value(depth + 1) for _ in range(rng.randrange(1, 3))}


with open(sys.argv[1], "w", encoding="utf-8") as replies, \
        open(sys.argv[2], "w", encoding="utf-8") as expected:
    for _ in range(1000):
        members = {}
        for _ in range(rng.randrange(1, 8)):
            name = rng.choice(KNOWN) if rng.random() < 0.6 else text(rng.randrange(1, 12))
            members[name] = value(0)
        line = json.dumps(members, separators=(",", ":"), ensure_ascii=False)
        # Escapes are taken literally by the reader; these replies carry none.
        assert "\\" not in line
        read = json.loads(line)
        out = ""
        for name, v in read.items():
            if isinstance(v, str):
                out += "s\t%s\t%s\t" % (name, v)
            elif isinstance(v, int) and not isinstance(v, bool):
                out += "i\t%s\t%d\t" % (name, v)
        replies.write(line + "\n")
        expected.write(out + "\n")
