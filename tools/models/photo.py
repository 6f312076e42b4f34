"""Small photo helpers for the build tool: JPEG decoding through djpeg, resampling, and running an
ONNX file through the OpenCV runner."""
import os
import subprocess
import tempfile

import numpy as np


def read_jpeg(path):
    """RGB uint8 array of a JPEG file (djpeg from libjpeg-turbo-progs)."""
    ppm = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
    parts = ppm.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    data = np.frombuffer(parts[4][: w * h * 3], np.uint8)
    return data.reshape(h, w, 3)


def resize(img, h, w):
    """Bilinear resize with half-pixel centres (float32 result)."""
    src = img.astype(np.float32)
    sh, sw = src.shape[:2]
    ys = np.clip((np.arange(h) + 0.5) * sh / h - 0.5, 0, sh - 1)
    xs = np.clip((np.arange(w) + 0.5) * sw / w - 0.5, 0, sw - 1)
    y0 = np.floor(ys).astype(int)
    x0 = np.floor(xs).astype(int)
    y1 = np.minimum(y0 + 1, sh - 1)
    x1 = np.minimum(x0 + 1, sw - 1)
    fy = (ys - y0)[:, None, None]
    fx = (xs - x0)[None, :, None]
    top = src[y0][:, x0] * (1 - fx) + src[y0][:, x1] * fx
    bot = src[y1][:, x0] * (1 - fx) + src[y1][:, x1] * fx
    return top * (1 - fy) + bot * fy


def run_onnx(runner, model, blob, names=()):
    """Runs blob (NCHW float32) through the OpenCV runner; returns the flat outputs and shapes."""
    with tempfile.TemporaryDirectory() as tmp:
        inp = os.path.join(tmp, "in")
        out = os.path.join(tmp, "out")
        blob.astype(np.float32).tofile(inp)
        r = subprocess.run([runner, model, inp, *map(str, blob.shape), out, *names],
                           check=True, capture_output=True, text=True)
        shapes = [tuple(int(v) for v in line.split("x")) for line in r.stdout.split()]
        return np.fromfile(out, np.float32), shapes
