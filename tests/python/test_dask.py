"""orvik.dask.convert over a local cluster of two worker processes: the files the imagefile
command writes, and a broken file reported in the results rather than raised."""

import logging

import dask.bag
import pytest
from distributed import Client, LocalCluster
from PIL import Image

import orvik.dask
from support import few_colours, picture

# Dask's own event loop setup warns under this Python; nothing of ours.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FORMATS = ["png", "bmp", "tif", "gif", "jpg", "tga", "pcx"]


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=logging.ERROR,
    ) as local:
        yield local


@pytest.fixture(scope="module")
def client(cluster):
    with Client(cluster) as connected:
        yield connected


@pytest.fixture
def folder(tmp_path):
    """39 pictures of seven formats written by Pillow, and one broken file."""
    inputs = tmp_path / "in"
    inputs.mkdir()
    for index in range(39):
        extension = FORMATS[index % len(FORMATS)]
        pixels = few_colours(40, 30) if extension == "gif" else picture(40 + index, 30, channels=3, seed=index)
        Image.fromarray(pixels).save(inputs / f"{index:02d}.{extension}")
    (inputs / "39.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    return inputs


def test_a_folder_converts_on_two_workers_to_the_files_the_cli_writes(tmp_path, folder, client, imagefile_cli):
    out = tmp_path / "out"
    results = orvik.dask.convert(folder, "png", out_dir=out, client=client, title="batch")
    assert len(results) == 40
    failed = [result for result in results if result.error]
    assert [result.source for result in failed] == [str(folder / "39.png")]
    assert failed[0].output is None and "cannot load" in failed[0].error and "39.png" in failed[0].error

    cli_out = tmp_path / "cli"
    cli_out.mkdir()
    for result in results:
        if result.error:
            continue
        name = f"{result.source.rsplit('/', 1)[1].split('.')[0]}.png"
        assert result.output == str(out / name)
        imagefile_cli("convert", result.source, cli_out / name, "--title", "batch")
        assert (out / name).read_bytes() == (cli_out / name).read_bytes(), name


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_without_a_client_it_is_a_bag_and_with_an_address_a_list(tmp_path, folder, cluster):
    sources = sorted(folder.iterdir())[:3]
    bag = orvik.dask.convert(sources, "tga", out_dir=tmp_path / "bag")
    assert isinstance(bag, dask.bag.Bag)
    assert [result.output for result in bag.compute(scheduler="sync")] == [
        str(tmp_path / "bag" / (source.stem + ".tga")) for source in sources
    ]
    by_address = orvik.dask.convert(sources, "ras", out_dir=tmp_path / "address", client=cluster.scheduler_address)
    assert [result.error for result in by_address] == [None, None, None]


def test_wrong_requests_fail_before_any_work(tmp_path, folder):
    with pytest.raises(ValueError, match="unknown output type"):
        orvik.dask.convert(folder, "xyz")
    with pytest.raises(TypeError, match="unknown option"):
        orvik.dask.convert(folder, "png", quality=3)
