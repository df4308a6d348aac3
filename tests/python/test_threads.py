"""Threads converting at once: the GIL is released inside every call, objects of different
threads share nothing, and one object used from several threads takes the calls in turn."""

import concurrent.futures
import threading
import time

import numpy as np
from PIL import Image

import orvik
from support import picture


def _sources(folder, count):
    paths = []
    for index in range(count):
        path = folder / f"source{index:02d}.png"
        Image.fromarray(picture(96 + index, 64, seed=index)).save(path)
        paths.append(path)
    return paths


def test_threads_convert_in_parallel_to_the_files_one_thread_writes(tmp_path):
    sources = _sources(tmp_path, 24)
    (tmp_path / "one").mkdir()
    (tmp_path / "eight").mkdir()
    for source in sources:
        orvik.convert(source, tmp_path / "one" / (source.stem + ".jpg"), jpeg_quality=80)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        written = list(
            pool.map(
                lambda source: orvik.convert(source, tmp_path / "eight" / (source.stem + ".jpg"), jpeg_quality=80),
                sources,
            )
        )
    assert len(written) == len(sources)
    for source in sources:
        name = source.stem + ".jpg"
        assert (tmp_path / "eight" / name).read_bytes() == (tmp_path / "one" / name).read_bytes(), name


def test_one_object_shared_by_threads_takes_the_calls_in_turn(tmp_path):
    sources = _sources(tmp_path, 8)
    expected = [np.asarray(Image.open(path).convert("RGBA"))[::-1, :, [2, 1, 0, 3]] for path in sources]
    shared = orvik.ImageFile()

    def load_repeatedly(index):
        for _ in range(5):
            np.testing.assert_array_equal(shared.LoadImage(str(sources[index])), expected[index])
            shared.JpegQuality = index

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(load_repeatedly, range(8)))


def test_the_gil_is_released_while_a_file_loads(tmp_path):
    path = tmp_path / "large.png"
    noise = np.random.default_rng(1).integers(0, 256, size=(1800, 2400, 3), dtype=np.uint8)
    Image.fromarray(noise).save(path, compress_level=1)
    image_file = orvik.ImageFile()
    beats = 0
    stop = threading.Event()

    def heartbeat():
        nonlocal beats
        while not stop.is_set():
            beats += 1
            time.sleep(0.0005)

    thread = threading.Thread(target=heartbeat)
    thread.start()
    try:
        during = []
        for _ in range(3):
            before = beats
            assert image_file.LoadImage(str(path)) is not None
            during.append(beats - before)
    finally:
        stop.set()
        thread.join()
    # Holding the GIL for the whole load would leave the other thread a beat or two at most.
    assert max(during) >= 10, during
