#!/usr/bin/env python3
"""Writes GUID test vectors: {text, memory bytes} where the bytes are uuid.UUID(text).bytes_le."""
import random
import sys
import uuid

rng = random.Random(20240611)
texts = ["00000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff",
         "01234567-89ab-cdef-0123-456789abcdef", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"]
texts += [str(uuid.UUID(int=rng.getrandbits(128))) for _ in range(60)]
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for i, text in enumerate(texts):
        shown = text.upper() if i % 2 else text  # both cases of digits
        data = ", ".join(f"0x{b:02x}" for b in uuid.UUID(text).bytes_le)
        out.write(f'{{u"{shown}", {{{data}}}}},\n')
