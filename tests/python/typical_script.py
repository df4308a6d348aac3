"""A script as orvik's users write one, for mypy to check against the package's stub."""

import io
import pathlib

import numpy as np

import orvik


def thumbnail(source: pathlib.Path, target: pathlib.Path) -> tuple[int, int]:
    rgba = orvik.load(source, max_pixels=10_000_000)
    half = np.ascontiguousarray(rgba[::2, ::2, :3])
    orvik.save(half, target, jpeg_quality=85, title="Thumbnail", dpi=(72, 72))
    details = orvik.info(target)
    return int(details["width"]), int(details["height"])


def in_memory(contents: bytes) -> bytes:
    buffer = io.BytesIO()
    orvik.convert(contents, buffer, format="png", tiff_compression="lzw", keep_metadata=False)
    with open(orvik.convert(io.BytesIO(buffer.getvalue()), "copy.tif"), "rb") as written:
        return written.read()


def by_object(path: str) -> int:
    image_file = orvik.ImageFile()
    image_file.JpegQuality = 90
    image = image_file.LoadImage(path)
    if image is None:
        raise OSError(image_file.GetLastFailureReason())
    return int(image.shape[0]) if image_file.SaveAsPng(image, path + ".png") else 0
