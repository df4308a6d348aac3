"""orvik.dask: batch conversion spread over a Dask cluster."""

import os
from collections.abc import Iterable
from typing import Any, NamedTuple

class Result(NamedTuple):
    """What became of one file: output is the file written, or None and error says why not."""

    source: str
    output: str | None
    error: str | None

def convert(
    paths: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
    to: str,
    out_dir: str | os.PathLike[str] | None = None,
    client: Any = None,
    **options: Any,
) -> Any:
    """Converts files to the type to names ("png", ".tif", ...): the dask.bag of Results, or with a client the list of Results."""
