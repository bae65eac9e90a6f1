"""The measured figures the benchmark runners write: docs/figures.md, one section per runner between its
markers (<!-- figures:NAME --> and <!-- /figures:NAME -->), rewritten whole by each run of that runner; the
rest of the file stays as it is.

    write_section(path, name, title, text)
"""
import datetime
import os
import sys

DEFAULT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'docs', 'figures.md')
HEADER = ('# Measured figures\n\nWritten by the benchmark runners (`make bench-cold`: bench/coldbuild.py; `make bench`:\n'
          'bench/ratios.py), each into its own section; edit the runners, not those sections.\n')


class Tee:
    """Standard output that is also kept, for the figures file."""

    def __init__(self, out):
        self.out = out
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return self.out.write(text)

    def flush(self):
        self.out.flush()

    def text(self):
        return ''.join(self.parts)


def write_section(path, name, title, text):
    if not path:
        return
    begin, end = f'<!-- figures:{name} -->', f'<!-- /figures:{name} -->'
    when = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')
    section = f'{begin}\n## {title}\n\nMeasured {when}:\n\n' + ''.join(
        '    ' + line + '\n' if line else '\n' for line in text.rstrip('\n').split('\n')) + f'{end}\n'
    old = open(path, encoding='utf-8').read() if os.path.exists(path) else HEADER
    if begin in old and end in old:
        new = old[:old.index(begin)] + section + old[old.index(end) + len(end) + 1:]
    else:
        new = old.rstrip('\n') + '\n\n' + section
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(new)
    print(f'figures written to {path} (section "{title}")', file=sys.stderr)
