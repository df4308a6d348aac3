"""Benchmark of the orvik Python module (not a test): conversions on 8 threads against 1,
and orvik.load against Pillow's open + load + numpy.asarray, on pictures Pillow wrote.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--files 200] [--threads 8]
"""

import argparse
import concurrent.futures
import os
import pathlib
import tempfile
import time

import numpy as np
from PIL import Image

import orvik

WIDTH, HEIGHT = 1000, 750


def make_pictures(folder: pathlib.Path, count: int, extension: str) -> list[pathlib.Path]:
    """count different pictures (gradients, shapes, a little noise), written by Pillow."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    base = np.stack([x * 255 // WIDTH, y * 255 // HEIGHT, ((x // 50 + y // 50) % 2) * 200], axis=-1)
    noise = np.random.default_rng(0).integers(0, 24, size=base.shape)
    paths = []
    for index in range(count):
        pixels = (np.roll(base, index * 7, axis=1) + np.roll(noise, index, axis=0)).clip(0, 255).astype(np.uint8)
        path = folder / f"picture{index:03d}{extension}"
        Image.fromarray(pixels).save(path, quality=90)  # PNG ignores the quality
        paths.append(path)
    return paths


def seconds(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def on_threads(threads: int, task, items) -> float:
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return seconds(lambda: list(pool.map(task, items)))


def pillow_load(path):
    with Image.open(path) as image:
        image.load()
        return np.asarray(image)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--threads", type=int, default=8)
    arguments = parser.parse_args()
    count, threads = arguments.files, arguments.threads
    megapixels = count * WIDTH * HEIGHT / 1e6

    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        out = folder / "out"
        out.mkdir()
        jpegs = make_pictures(folder, count, ".jpg")
        pngs = make_pictures(folder, count, ".png")
        print(f"{count} files of {WIDTH} x {HEIGHT}, {os.cpu_count()} processors")

        def to_jpeg(path):
            orvik.convert(path, out / (path.stem + ".jpg"))

        for name, task, files in [("orvik.convert PNG -> JPEG", to_jpeg, pngs), ("orvik.load JPEG", orvik.load, jpegs)]:
            task(files[0])  # warm up
            one = on_threads(1, task, files)
            many = on_threads(threads, task, files)
            print(
                f"{name}: 1 thread {one:.2f} s ({megapixels / one:.0f} MP/s), {threads} threads {many:.2f} s "
                f"({megapixels / many:.0f} MP/s), speed-up {one / many:.1f}"
            )

        for kind, files in [("JPEG", jpegs), ("PNG", pngs)]:
            ours = seconds(lambda: [orvik.load(path) for path in files])
            theirs = seconds(lambda: [pillow_load(path) for path in files])
            print(
                f"{kind}, 1 thread: orvik.load {1000 * ours / count:.2f} ms a file, Pillow open + load + asarray "
                f"{1000 * theirs / count:.2f} ms a file ({theirs / ours:.2f} x)"
            )


if __name__ == "__main__":
    main()
