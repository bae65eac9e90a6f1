#!/usr/bin/env python3
"""The demo site generator: the same seed and time give the same files; the rows load into a site database
made with qzdb and the site's procedures answer for them; the registry file imports with qzreg.

    demo_site_test.py --generator make_demo_site.py --qzdb QZDB --qzreg QZREG
"""

import argparse
import datetime as dt
import filecmp
import importlib.machinery
import json
import os
import re
import subprocess
import sys
import tempfile
import types

from PIL import Image

SEED, NOW = 7, "2026-12-17T18:07:00Z"
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)


def generate(generator, out, seed=SEED, now=NOW):
    subprocess.run([sys.executable, generator, "--out", out, "--run-dir", "/srv/demo-run", "--seed", str(seed),
                    "--now", now, "--tz", "America/New_York", "--promo-every", "3"], check=True)


def generator_module(generator):
    """The generator as a module, for the constants it draws by."""
    loader = importlib.machinery.SourceFileLoader("make_demo_site", generator)
    module = types.ModuleType(loader.name)
    module.__file__ = generator
    loader.exec_module(module)
    return module


def check_clip(path, scratch):
    """The demo clip as a player finds it: an MPEG-2 program stream of 20 s, 720x480 at 30000/1001 with MP2
    audio; a frame shows "DEMO CLIP" and its own number."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                           capture_output=True, text=True)
    if not check(probe.returncode == 0, "ffprobe reads the clip: " + probe.stderr):
        return
    info = json.loads(probe.stdout)
    streams = {s["codec_type"]: s for s in info["streams"]}
    video, audio = streams.get("video", {}), streams.get("audio", {})
    check(info["format"]["format_name"].startswith("mpeg") and "mpegts" not in info["format"]["format_name"],
          "the clip is a program stream: %s" % info["format"]["format_name"])
    check((video.get("codec_name"), video.get("width"), video.get("height"), video.get("r_frame_rate")) ==
          ("mpeg2video", 720, 480, "30000/1001"), "the clip's video: %s" % video)
    check(audio.get("codec_name") == "mp2", "the clip's audio: %s" % audio)
    check(abs(float(info["format"]["duration"]) - 20) < 0.5, "the clip lasts 20 s: %s" % info["format"]["duration"])
    frame = os.path.join(scratch, "clip-frame.png")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf", "select=eq(n\\,150)", "-frames:v", "1",
                    "-y", frame], check=True)
    read = subprocess.run(["tesseract", frame, "stdout", "--psm", "6"], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    check("DEMO CLIP" in read and re.search(r"\b150\b", read), "frame 150 of the clip reads %r" % read)


def tree(root):
    files = []
    for folder, _, names in os.walk(root):
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(files)


def query(qzdb, db, text):
    """The first result set of a command text as a list of dicts, column name to text."""
    out = subprocess.run([qzdb, "exec", db, text], check=True, capture_output=True, text=True).stdout
    lines = out.split("\n\n")[0].strip("\n").split("\n")
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generator", required=True)
    parser.add_argument("--qzdb", required=True)
    parser.add_argument("--qzreg", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        first, second, other = (os.path.join(tmp, n) for n in ("first", "second", "other"))
        generate(args.generator, first)
        generate(args.generator, second)
        generate(args.generator, other, seed=SEED + 1)
        files = tree(first)
        check(files == tree(second), "the two runs made different files")
        _, mismatch, errors = filecmp.cmpfiles(first, second, files, shallow=False)
        check(not mismatch and not errors, "files differ between runs of the same seed: %s" % (mismatch + errors))
        check(any(not filecmp.cmp(os.path.join(first, f), os.path.join(other, f), shallow=False)
                  for f in files if f.startswith("sql/")), "another seed made the same rows")

        check_clip(os.path.join(first, "media", "clips", "demo.mpg"), tmp)

        # Without ffmpeg the generator stops at once, naming it, and makes nothing.
        bare = os.path.join(tmp, "bare")
        stopped = subprocess.run([sys.executable, args.generator, "--out", bare, "--run-dir", "/srv/demo-run",
                                  "--now", NOW], env=dict(os.environ, PATH=os.path.join(tmp, "no-programs")),
                                 capture_output=True, text=True)
        check(stopped.returncode != 0 and "ffmpeg" in stopped.stderr and not os.path.exists(bare),
              "without ffmpeg: status %d, %r" % (stopped.returncode, stopped.stderr))

        # Without Pillow: --help still answers, and a run stops in one line naming the package, no traceback.
        no_pil = os.path.join(tmp, "no-pil", "PIL")
        os.makedirs(no_pil)
        with open(os.path.join(no_pil, "__init__.py"), "w") as f:
            f.write('raise ImportError("No module named PIL")\n')
        env = dict(os.environ, PYTHONPATH=os.path.dirname(no_pil))
        helped = subprocess.run([sys.executable, args.generator, "--help"], env=env, capture_output=True, text=True)
        check(helped.returncode == 0 and "sql/NNN.sql" in helped.stdout,
              "--help without PIL: status %d, %r %r" % (helped.returncode, helped.stdout[-300:], helped.stderr))
        stopped = subprocess.run([sys.executable, args.generator, "--out", bare, "--run-dir", "/srv/demo-run",
                                  "--now", NOW], env=env, capture_output=True, text=True)
        check(stopped.returncode != 0 and "python3-pil" in stopped.stderr and "Traceback" not in stopped.stderr and
              len(stopped.stderr.strip().splitlines()) == 1 and not os.path.exists(bare),
              "without PIL: status %d, %r" % (stopped.returncode, stopped.stderr))

        # run-demo's options that take a value, given none: a clear refusal before anything is made.
        run_demo = os.path.join(os.path.dirname(os.path.abspath(args.generator)), "run-demo")
        for option in ("--seed", "--now", "--promo-every", "--run-dir"):
            refused = subprocess.run([run_demo, tmp, option], capture_output=True, text=True)
            check(refused.returncode == 2 and (option + " needs a value") in refused.stderr
                  and "usage: run-demo" in refused.stderr and not os.path.exists(os.path.join(tmp, "demo-run")),
                  "run-demo %s without a value: status %d, %r" % (option, refused.returncode, refused.stderr))

        db = os.path.join(tmp, "site.db")
        subprocess.run([args.qzdb, "create", db], check=True, capture_output=True)
        for name in sorted(os.listdir(os.path.join(first, "sql"))):
            with open(os.path.join(first, "sql", name), encoding="utf-8") as f:
                subprocess.run([args.qzdb, "exec", db, f.read()], check=True, capture_output=True)
        media = os.path.join(first, "media")

        # The grid in the lower half, the promotion in the upper half, the clip and the insertion in its right
        # quarter (the video window), between promotions.
        acts = {int(a["ActID"]): a for a in query(args.qzdb, db, "usp_nodes_to_memory -5, 1")}
        check(sorted(acts) == [1207, 1300, 1400, 1500], "acts %s" % sorted(acts))
        grid, promo = acts.get(1207, {}), acts.get(1300, {})
        check(grid.get("Y1") == "240" and grid.get("Y2") == "480", "grid act %s" % grid)
        check(promo.get("Y1") == "0" and promo.get("Y2") == "240", "promo act %s" % promo)
        for act in (1400, 1500):
            rect = tuple(acts.get(act, {}).get(k) for k in ("X1", "Y1", "X2", "Y2"))
            check(rect == ("360", "0", "720", "240"), "act %d in the upper right quarter: %s" % (act, rect))
        scenes = query(args.qzdb, db, "usp_nodes_to_memory -5, 2")
        attributes = query(args.qzdb, db, "usp_nodes_to_memory -5, 4")
        grid_scene = [s["SceneInstanceID"] for s in scenes if s["ActInstanceID"] == grid.get("ActInstanceID")]
        scene_attributes = {(a["ActorInstanceID"], a["AttributeName"]): a["Value"] for a in attributes}
        check(len(grid_scene) == 1 and scene_attributes.get((grid_scene[0], "scene-type")) == "program_listing"
              and scene_attributes.get((grid_scene[0], "config-key")) == "leg", "grid scene %s" % grid_scene)

        # The listing around now: every channel, in showing order, each with what airs in the window.
        channels = query(args.qzdb, db, "select grid_source_id, channel, call_letters, logo from grid_channel "
                                        "order by show_order")
        check(len(channels) == 41, "%d channels" % len(channels))
        rows = query(args.qzdb, db, "usp_scroll_schedule '12/17/2026 18:00', '12/17/2026 19:30', '1207', 1")
        order = []
        for r in rows:
            if not order or order[-1] != r["grid_source_id"]:
                order.append(r["grid_source_id"])
        check(order == [c["grid_source_id"] for c in channels], "listing channels out of order or missing")
        check(all(r["instance_id"] == grid_scene[0] and r["cache_size"] == "2" for r in rows), "rotation columns")
        message = [r for r in rows if int(r["grid_source_id"]) > 100000]
        check(len(message) == 1 and message[0]["channel"] == "" and message[0]["call_letters"] == "",
              "message channel rows %s" % message)
        check(any(r["source_type"] == "2" for r in rows), "no pay-per-view channel")
        check(any(r["prog_type"] == "1" and r["can_expand"] == "1" for r in rows), "no long movie that expands")
        for c in channels:
            if c["logo"] != "NULL":
                check(os.path.isfile(os.path.join(media, c["logo"])), "missing logo " + c["logo"])

        # The promotion every 3 minutes for 20 s from the next minute, its take a procedure of the site.
        every = query(args.qzdb, db, "exec usp_read_screenplay '12/17/2026 18:07:00.000', "
                                     "'12/17/2026 18:17:00.000', 1")
        takes = [t for t in every if t["Track"] == "2"]
        check([t["Play_Time"] for t in takes] == ["2026-12-17 18:%02d:00.000" % m for m in (8, 11, 14, 17)],
              "promo times %s" % [t["Play_Time"] for t in takes])
        # After each promotion the clip, after every second one a local insertion instead, 10 s each.
        after = sorted((t["Play_Time"], t["Track"], t["ActID"], t["Duration"]) for t in every if t["Track"] != "2")
        check(after == [("2026-12-17 18:%02d:21.000" % m, track, act, "300")
                        for m, (track, act) in zip((8, 11, 14), [("3", "1400"), ("4", "1500"), ("3", "1400")])],
              "clip and insertion takes %s" % after)
        check(all(t["Track"] == "2" and t["ActID"] == "1300" and t["Duration"] == "600" for t in takes), "takes")
        procedure = takes[0]["Parameters"].split()[1] if takes else ""
        check(query(args.qzdb, db, "select name from qz_procedures where name = '%s'" % procedure) != [],
              "the take's procedure %r is not defined" % procedure)
        pages = query(args.qzdb, db, takes[0]["Parameters"] if takes else "exec usp_promo_rows 1")
        check(len(pages) >= 2 and all(os.path.isfile(os.path.join(media, p["image"])) for p in pages),
              "promo pages %s" % pages)

        # Filler images of the grid's row heights (the grid takes one of exactly the height of a page's last
        # row), drawn at the sizes the rows give.
        fillers = query(args.qzdb, db, "exec usp_get_filler_images 0, 0")
        heights = sorted({int(f["height"]) for f in fillers})
        check(heights == sorted(generator_module(args.generator).GRID_ROW_HEIGHTS), "filler heights %s" % heights)
        for f in fillers:
            with Image.open(os.path.join(media, f["filename"])) as image:
                check(image.size == (int(f["width"]), int(f["height"])), "filler size " + f["filename"])
        config = {r["property_keyword"]: r["property_value"]
                  for r in query(args.qzdb, db, "exec usp_get_configuration")}
        check(config.get("gen_starting_node") == "-5" and config.get("grd_vw_list_minutes_per_slot") == "30",
              "configuration rows")

        # The registry file imports, its paths under the run directory.
        env = dict(os.environ, QZ_REGISTRY=os.path.join(tmp, "registry.db"))
        subprocess.run([args.qzreg, "import", os.path.join(first, "site.reg")], check=True, env=env,
                       capture_output=True)
        grid_key = subprocess.run([args.qzreg, "query", "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\Panora"
                                   "\\Ventry Grid"], check=True, env=env, capture_output=True, text=True).stdout
        check("Act Id" in grid_key and "0x4b7" in grid_key.lower(), "standing grid take: " + grid_key)
        dsn = subprocess.run([args.qzreg, "query", "HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\SiteDB", "/v", "Database"],
                             check=True, env=env, capture_output=True, text=True).stdout
        check("/srv/demo-run/site.db" in dsn, "DSN: " + dsn)
        card = subprocess.run([args.qzreg, "query", "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Devices\\STBCard"],
                              check=True, env=env, capture_output=True, text=True).stdout
        check("D:\\clips\\demo.mpg" in card and "NTSC" in card, "the card's key: " + card)
        stage = subprocess.run([args.qzreg, "query", "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Services\\Panora"
                                "\\Stage Manager\\Stage"], check=True, env=env, capture_output=True, text=True).stdout
        check("STBCard" in stage, "the stage device: " + stage)
        # The grid scrolls: no screenplay row on its track turns it to paging.
        mode = query(args.qzdb, db, "exec usp_get_current_screenplay_act 1")
        check(mode == [], "the grid's track has no screenplay row: %s" % mode)

    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
