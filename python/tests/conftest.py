import os
from pathlib import Path

import pytest

TREE = Path(__file__).resolve().parents[2]
FIXTURES = sorted((TREE / "tests" / "fixtures").glob("*.bin"))


def pytest_configure(config):
    config.addinivalue_line("markers", "programs: compares with the programs of a CMake build")


@pytest.fixture(scope="session")
def build_dir():
    """The CMake build whose programs and rules.txt the bytes are checked
    against: BRANCHCONV_BUILD_DIR, which must then hold them, or else
    build/release of this tree when it has been built."""
    given = os.environ.get("BRANCHCONV_BUILD_DIR")
    build = Path(given) if given else TREE / "build" / "release"
    if not (build / "rules.txt").is_file():
        if given:
            pytest.fail(f"BRANCHCONV_BUILD_DIR={given} holds no rules.txt")
        pytest.skip("no CMake build in build/release; set BRANCHCONV_BUILD_DIR")
    return build


@pytest.fixture(scope="session")
def programs(build_dir):
    """Rule name -> its program, from the build's rules.txt."""
    table = {}
    for line in (build_dir / "rules.txt").read_text().splitlines():
        number, name, program = line.split()
        table[name] = (int(number), build_dir / program)
    return table
