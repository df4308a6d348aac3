"""Test pictures and how peers read files, for the orvik tests."""

import numpy as np
from PIL import Image


def picture(width: int, height: int, channels: int = 4, seed: int = 0) -> np.ndarray:
    """A picture top row first with a gradient, noise and a varied alpha, so that a flip, a
    channel swap or a lost row shows."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgba = np.stack(
        [x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x + 2 * y) % 256, 255 - (x * y) % 128],
        axis=-1,
    ).astype(np.int32)
    rgba += rng.integers(-8, 9, size=rgba.shape)
    return np.clip(rgba, 0, 255).astype(np.uint8)[..., :channels]


def few_colours(width: int, height: int) -> np.ndarray:
    """An RGB picture of 64 colours, which a GIF keeps exactly."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([(x % 4) * 85, (y % 4) * 85, ((x // 4 + y // 4) % 4) * 85], axis=-1).astype(np.uint8)


def as_image_array(rgba: np.ndarray) -> np.ndarray:
    """The Image array of a picture: B, G, R, A, bottom row first, C-contiguous."""
    if rgba.shape[2] == 3:
        rgba = np.concatenate([rgba, np.full(rgba.shape[:2] + (1,), 255, np.uint8)], axis=2)
    return np.ascontiguousarray(rgba[::-1, :, [2, 1, 0, 3]])


def pillow_rgba(path) -> np.ndarray:
    """How Pillow reads a file, as RGBA top row first."""
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def mean_difference(a: np.ndarray, b: np.ndarray) -> float:
    return float(np.abs(a.astype(np.int32) - b.astype(np.int32)).mean())
