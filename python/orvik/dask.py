"""orvik.dask: batch conversion spread over a Dask cluster.

``convert`` maps ``orvik.convert`` over a Dask bag of file paths. Each worker process
converts with ImageFile objects of its own (one per worker thread, made once and kept), so
nothing but the orvik package has to be installed on the workers; they need to see the
input and output folders under the same paths (a shared file system).
"""

from __future__ import annotations

import os
from typing import Iterable, NamedTuple

import dask.bag

import orvik


class Result(NamedTuple):
    """What became of one file: ``output`` is the file written, or None and ``error`` says
    why not."""

    source: str
    output: str | None
    error: str | None


def _sources(paths) -> list[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        folder = os.fsdecode(paths)
        return sorted(
            os.path.join(folder, name) for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name))
        )
    return [os.fsdecode(path) for path in paths]


def _convert_file(source: str, extension: str, out_dir: str | None, options: dict) -> Result:
    folder = out_dir if out_dir is not None else os.path.dirname(source)
    target = os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + extension)
    try:
        os.makedirs(folder or ".", exist_ok=True)
        return Result(source, orvik.convert(source, target, **options), None)
    except OSError as error:
        return Result(source, None, str(error))


def convert(paths: str | os.PathLike | Iterable, to: str, out_dir=None, client=None, **options):
    """Converts files to the type ``to`` names ("png", ".tif", ...), one Result per file.

    ``paths``: a folder (its files) or the file paths. ``out_dir``: where the outputs go
    (by default beside each input), named by the input's stem. ``options``: as for
    ``orvik.save``. Failures are reported in the results, never raised.

    Without ``client`` this returns the dask.bag of Results, to compute with any scheduler.
    With a ``distributed.Client`` (or a scheduler address such as "tcp://host:8786") the
    bag is computed there and the list of Results returned.
    """
    extension = orvik._extension(to)
    orvik._settings(options)  # unknown options fail here, not on every worker
    out = None if out_dir is None else os.fsdecode(out_dir)
    bag = dask.bag.from_sequence(_sources(paths)).map(_convert_file, extension, out, options)
    if client is None:
        return bag
    if isinstance(client, str):
        from distributed import Client

        with Client(client) as connected:
            return connected.compute(bag).result()
    return client.compute(bag).result()
