"""Converts the branch operands of machine code between relative and absolute
form, so that a compressor run afterwards finds more repeats, and back.

The bytes are those of the library's C interface, and so of the programs:
rule "plain" is the program branchconv, every other rule the program
branchconv-<rule>.
"""

from collections import namedtuple as _namedtuple

from . import _branchconv
from ._branchconv import (
    RULES,
    Decoder,
    Encoder,
    decode,
    decode_into,
    encode,
    encode_into,
    library_version,
    recommend,
)

__version__ = _branchconv.HEADER_VERSION

# The C estimate's fields, named as in branchconv.h; the C module lists them.
Estimate = _namedtuple("Estimate", _branchconv.ESTIMATE_FIELDS)
Estimate.__doc__ = "What one rule would do to a block, as the library estimates it."


def estimate(data, rule, offset=0):
    """What `rule` would do to `data`, encoded as a stream's bytes from
    stream offset `offset` on: an Estimate of the library's counts."""
    return Estimate._make(_branchconv.estimate_values(data, rule, offset))


__all__ = [
    "RULES",
    "Decoder",
    "Encoder",
    "Estimate",
    "decode",
    "decode_into",
    "encode",
    "encode_into",
    "estimate",
    "library_version",
    "recommend",
]
