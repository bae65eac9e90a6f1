"""The tree the source checks read, walked one way for all of them.

Each check is a CTest test (label layering) run as `python3 cmake/<check>.py SOURCE_DIR`; each names the
place and the fix of every finding, and cmake/sourcechecks_test.py runs it on small trees with a planted fault.

| check            | reads                                        | fails on                                      | fix                                          |
|------------------|----------------------------------------------|-----------------------------------------------|----------------------------------------------|
| includes.py      | every source and header                      | a quoted include whose prefix names another   | include by the path from the header's own    |
|                  |                                              | folder than the header's                      | include/ folder                              |
| namespaces.py    | production sources and headers               | a top-level namespace other than qz           | put it under qz:: (testing: qz::testing::)   |
| supportlayers.py | test support (testing/, <family>/testing/)   | an include of a higher layer, or a shared     | move the header to the family's testing/     |
|                  |                                              | header only one family uses                   |                                              |
| comidioms.py     | production sources above platform/com        | a query, creation or IID spelled another way, | p->QueryInterface(&q), qz::CreateInstance,   |
|                  |                                              | a creation raising "Create Object" by hand    | QZ_IID_PPV_ARGS(&q), CreateInstanceOrRaise   |
| testhelpers.py   | test-support headers, the tests/ folders     | a helper written in two headers or copied     | keep one, in support every user may include  |
|                  |                                              | into a test                                   |                                              |

The walk skips hidden folders and build trees (any folder whose name starts with "build") and yields paths
relative to the root, folders and files in sorted order.
"""
import os

SKIPPED_PREFIXES = ('.', 'build')


def walk(root, suffixes=None, skip=None):
    """Relative paths of the files below root (ending in one of `suffixes` when given). `skip(relative_folder,
    name)` may leave out a sub-folder besides the hidden ones and the build trees."""
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(SKIPPED_PREFIXES) and not (skip and skip(relative, d)))
        for name in sorted(files):
            if suffixes is None or name.endswith(suffixes):
                yield os.path.relpath(os.path.join(folder, name), root)
