"""The three delivered networks: the converted source networks wrapped so that each file's input
and last node's output are the detection code's contracts."""
import numpy as np
from onnx import TensorProto, helper

import raw_models
import tfjs_to_onnx as tc

MEAN = np.array([0.485, 0.456, 0.406], np.float32).reshape(1, 3, 1, 1)
SD = np.array([0.229, 0.224, 0.225], np.float32).reshape(1, 3, 1, 1)

# Detector size gates (pixels of the 256 input) and their ramp.
SHORT_MIN_WIDTH = 100.0
FULL_MAX_WIDTH = 140.0
GATE_RAMP = 16.0


def _finish(g, last, shape, name):
    out = helper.make_tensor_value_info(last, TensorProto.FLOAT, shape)
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT,
                                        [1, 3, shape[-1] if len(shape) == 4 else 256,
                                         shape[-1] if len(shape) == 4 else 256])
    return g.model([inp], [out], name)


def _anchors(layers):
    """MediaPipe SSD anchor centres (normalised) for [(grid, anchors per cell), ...]."""
    pts = []
    for grid, per_cell in layers:
        for y in range(grid):
            for x in range(grid):
                for _ in range(per_cell):
                    pts.append(((x + 0.5) / grid, (y + 0.5) / grid))
    return np.array(pts, np.float32)


def _detector_branch(g, x, model_dir, stem, size, anchors, gate):
    """One detector on the 256 input x: [1,5,n] rows cx, cy, w, h, gated score."""
    (out,) = raw_models.add_network(g, model_dir, stem, x)
    n = len(anchors)
    t = g.op("Transpose", [tc.plain(g, out)], perm=[0, 2, 1])  # [1,17,n]
    score = g.op("Slice", [t, g.i64([0]), g.i64([1]), g.i64([1])])
    box = g.op("Slice", [t, g.i64([1]), g.i64([5]), g.i64([1])])
    box = g.mul_c(box, np.full((1, 4, 1), 256.0 / size, np.float32))
    offs = np.zeros((1, 4, n), np.float32)
    offs[0, 0] = anchors[:, 0] * 256.0
    offs[0, 1] = anchors[:, 1] * 256.0
    box = g.add_c(box, offs)
    score = g.op("Sigmoid", [score])
    width = g.op("Slice", [box, g.i64([2]), g.i64([3]), g.i64([1])])
    gain, bias = gate
    score = g.op("Mul", [score, g.clip01_affine(width, gain, bias)])
    return g.op("Concat", [box, score], axis=1)


def face_detector(model_dir):
    g = tc.Graph()
    # Short range: 128 input, votes only for faces wider than about 100 px.
    a = g.op("AveragePool", ["input"], kernel_shape=[2, 2], strides=[2, 2])
    a = g.add_c(g.mul_c(a, [2.0]), [-1.0])
    short = _anchors([(16, 2), (8, 6)])
    ba = _detector_branch(g, a, model_dir, "facemesh-detection-short", 128, short,
                          (1.0 / GATE_RAMP, -SHORT_MIN_WIDTH / GATE_RAMP))
    # Full range: 192 input, votes only for faces narrower than about 140 px.
    b = g.resize("input", [1, 1, 0.75, 0.75])
    b = g.add_c(g.mul_c(b, [2.0]), [-1.0])
    full = _anchors([(48, 1)])
    bb = _detector_branch(g, b, model_dir, "facemesh-detection-full", 192, full,
                          (-1.0 / GATE_RAMP, FULL_MAX_WIDTH / GATE_RAMP))
    last = g.op("Concat", [ba, bb], axis=2)
    n = len(short) + len(full)
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 256, 256])
    out = helper.make_tensor_value_info(last, TensorProto.FLOAT, [1, 5, n])
    return g.model([inp], [out], "face_detector")


def _unnormalise(g, x):
    """(v/255 - m)/sd back to v/255."""
    return g.add_c(g.mul_c(x, SD), MEAN)


def person_segmentation(model_dir):
    g = tc.Graph()
    x = _unnormalise(g, "input")
    x = g.op("AveragePool", [x], kernel_shape=[2, 2], strides=[2, 2])
    (out,) = raw_models.add_network(g, model_dir, "selfie", x)
    last = g.resize(out.name, [1, 1, 2.0, 2.0])
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 512, 512])
    outv = helper.make_tensor_value_info(last, TensorProto.FLOAT, [1, 1, 512, 512])
    return g.model([inp], [outv], "person_segmentation")


# Face parsing: the crop fills 136 of the face mesh's 192 input pixels; classes are rasterised on
# a 128 grid of the 512 input and scaled up.
CROP = 136
PAD = (192 - CROP) // 2
GRID = 128
ROLL_HYPOTHESES = (-30.0, 0.0, 30.0)
ROLL_GAIN = 2.0
BROW_RAMP = 2.0  # grid cells over which "above the brows" rises from 0 to 1


def _padded_edges(poly, edges):
    e = [(poly[i], poly[(i + 1) % len(poly)]) for i in range(len(poly))]
    while len(e) < edges:
        e.append(e[len(e) % len(poly)])
    return e


def _ones_row(g, x, n):
    """[1,1] -> [1,n] (OpenCV 4.6 does not broadcast two dynamic tensors)."""
    return g.op("MatMul", [x, g.f32(np.ones((1, n)))])


def _above_brows(g, pts):
    """[1, GRID*GRID]: 0 below the line through the tops of both brows, rising to 1 over
    BROW_RAMP grid cells above it (pts: landmarks in grid pixels, [3,468])."""
    import face_parts as fp

    def point(index):
        sel = np.zeros((468, 1), np.float32)
        sel[index, 0] = 1
        p = g.op("MatMul", [pts, g.const(sel)])  # [3,1]
        return (g.op("Slice", [p, g.i64([0]), g.i64([1]), g.i64([0])]),
                g.op("Slice", [p, g.i64([1]), g.i64([2]), g.i64([0])]))

    (px, py), (qx, qy) = point(fp.BROW_TOPS[0]), point(fp.BROW_TOPS[1])
    # Normal (a, b) of the line from the image-left brow to the image-right one, pointing up.
    a = g.op("Sub", [qy, py])
    b = g.op("Sub", [px, qx])
    c = g.op("Sub", [g.op("Mul", [qx, py]), g.op("Mul", [qy, px])])
    norm = g.op("Add", [g.op("Add", [g.op("Mul", [a, a]), g.op("Mul", [b, b])]), g.f32([1e-6])])
    norm = g.op("Pow", [norm, g.f32([-0.5])])
    abc = g.op("Concat", [g.op("Mul", [t, norm]) for t in (a, b, c)], axis=1)  # [1,3]
    ys, xs = np.mgrid[0:GRID, 0:GRID].astype(np.float32)
    grid = np.stack([xs.ravel() + 0.5, ys.ravel() + 0.5, np.ones(GRID * GRID, np.float32)])
    dist = g.op("MatMul", [abc, g.const(grid)])  # [1, G*G]
    return g.clip01_affine(dist, 1.0 / BROW_RAMP, 0.0)


def _hair(g, pts, gate, person):
    """Hair scores [1,1,GRID,GRID]: the person (selfie segmentation, [1,1,256,256]) above the
    brows of a confident face. The face's own classes outrank it, so the face oval stays face."""
    p = g.op("AveragePool", [person], kernel_shape=[2, 2], strides=[2, 2])
    p = g.clip01_affine(g.op("Reshape", [p, g.i64([1, GRID * GRID])]), 4.0, -2.0)
    h = g.op("Mul", [g.op("Mul", [p, _above_brows(g, pts)]), _ones_row(g, gate, GRID * GRID)])
    return g.op("Reshape", [h, g.i64([1, 1, GRID, GRID])])


def _rasterise(g, mesh, flag, person=None):
    """Class scores [1,11,512,512] from landmarks [1,1404] (192-px input frame) and flag [1,1];
    with the person probability of the input ([1,1,256,256]) the hair class too."""
    import face_parts as fp
    pieces = fp.pieces()
    small = [(c, p) for c, p in pieces if len(p) <= 4]
    large = [(c, p) for c, p in pieces if len(p) > 4]
    large_edges = max(len(p) for _, p in large)
    order = small + large
    edges = [e for _, p in small for e in _padded_edges(p, 4)]
    edges += [e for _, p in large for e in _padded_edges(p, large_edges)]
    n_edges = len(edges)
    # Landmarks to grid pixels.
    k = GRID / CROP
    scale = np.tile(np.array([k, k, 0], np.float32), 468).reshape(1, 1404)
    offset = np.tile(np.array([-PAD * k, -PAD * k, 0], np.float32), 468).reshape(1, 1404)
    pts = g.add_c(g.mul_c(mesh, scale), offset)
    pts = g.op("Transpose", [g.op("Reshape", [pts, g.i64([468, 3])])], perm=[1, 0])  # [3,468]
    start = np.zeros((468, n_edges), np.float32)
    end = np.zeros((468, n_edges), np.float32)
    for j, (a, b) in enumerate(edges):
        start[a, j] = 1
        end[b, j] = 1
    p = g.op("MatMul", [pts, g.const(start)])
    q = g.op("MatMul", [pts, g.const(end)])

    def row(t, r):
        return g.op("Slice", [t, g.i64([r]), g.i64([r + 1]), g.i64([0])])

    px, py, qx, qy = row(p, 0), row(p, 1), row(q, 0), row(q, 1)
    a = g.op("Sub", [py, qy])
    b = g.op("Sub", [qx, px])
    c = g.op("Neg", [g.op("Add", [g.op("Mul", [a, px]), g.op("Mul", [b, py])])])
    norm = g.op("Add", [g.op("Add", [g.op("Mul", [a, a]), g.op("Mul", [b, b])]), g.f32([1e-6])])
    norm = g.op("Pow", [norm, g.f32([-0.5])])
    a, b, c = (g.op("Mul", [t, norm]) for t in (a, b, c))
    # Face gate: with no confident face every piece is empty.
    face_gate = g.clip01_affine(flag, 4.0, -1.5)
    gate = _ones_row(g, face_gate, n_edges)
    c = g.op("Add", [c, g.add_c(g.mul_c(gate, [512.0]), [-512.0])])
    abc = g.op("Transpose", [g.op("Concat", [a, b, c], axis=0)], perm=[1, 0])  # [E,3]
    ys, xs = np.mgrid[0:GRID, 0:GRID].astype(np.float32)
    grid = np.stack([xs.ravel() + 0.5, ys.ravel() + 0.5, np.ones(GRID * GRID, np.float32)])
    dist = g.op("MatMul", [abc, g.const(grid)])  # [E, G*G]
    parts = []
    first = 0
    for count, per in ((len(small), 4), (len(large), large_edges)):
        rows = g.op("Slice", [dist, g.i64([first]), g.i64([first + count * per]), g.i64([0])])
        rows = g.op("Reshape", [rows, g.i64([1, count, per, GRID * GRID])])
        parts.append(g.op("ReduceMin", [rows], axes=[2], keepdims=1))
        first += count * per
    d = g.op("Reshape", [g.op("Concat", parts, axis=1), g.i64([1, len(order), GRID, GRID])])
    inside = g.op("Sub", [g.relu(g.add_c(d, [0.5])), g.relu(g.add_c(d, [-0.5]))])
    weight = np.zeros((fp.CLASSES, len(order), 1, 1), np.float32)
    bias = np.full(fp.CLASSES, -1.0, np.float32)
    bias[fp.BACKGROUND] = 1.0
    for j, (cls, _) in enumerate(order):
        weight[cls, j] = 2.0
    u = g.op("Conv", [inside, g.const(weight), g.const(bias)], kernel_shape=[1, 1])
    u = g.op("Sub", [g.relu(u), g.relu(g.add_c(u, [-1.0]))])
    prio = np.zeros((1, fp.CLASSES, 1, 1), np.float32)
    for cls, v in fp.PRIORITY.items():
        prio[0, cls] = v
    u = g.op("Mul", [u, g.const(prio)])
    if person is not None:
        to_hair = np.zeros((fp.CLASSES, 1, 1, 1), np.float32)
        to_hair[fp.HAIR] = fp.HAIR_PRIORITY
        hair = g.op("Conv", [_hair(g, pts, face_gate, person), g.const(to_hair)],
                    kernel_shape=[1, 1])
        u = g.op("Add", [u, hair])
    return g.resize(u, [1, 1, 512 / GRID, 512 / GRID])


def _face_mesh(g, x, model_dir):
    mesh, flag = raw_models.add_network(g, model_dir, "facemesh", x)
    return tc.plain(g, mesh), tc.plain(g, flag)


def _shear_rows(g, x, channels, n, shift):
    """out[..., y, x] = in[..., y, x + shift(y)] by linear interpolation, for [1,C,n,n]."""
    shifts = np.array([shift(y) for y in range(n)], np.float64)
    r = int(np.ceil(np.abs(shifts).max())) + 1
    k = 2 * r + 1
    w = np.zeros((channels * n, 1, 1, k), np.float32)
    for ch in range(channels):
        for y, s in enumerate(shifts):
            i0 = int(np.floor(s))
            f = s - i0
            w[ch * n + y, 0, 0, i0 + r] += 1 - f
            w[ch * n + y, 0, 0, i0 + 1 + r] += f
    rows = g.op("Reshape", [x, g.i64([1, channels * n, 1, n])])
    rows = g.op("Conv", [rows, g.const(w)], kernel_shape=[1, k], pads=[0, r, 0, r],
                group=channels * n)
    return g.op("Reshape", [rows, g.i64([1, channels, n, n])])


def _rotate(g, x, degrees, n=192, channels=3):
    """Samples x at c + R(theta)(p - c) by three shears (x, y, x)."""
    t = np.radians(degrees)
    a, b = -np.tan(t / 2), np.sin(t)
    c = (n - 1) / 2

    def shear_x(v, k):
        return _shear_rows(g, v, channels, n, lambda y: k * (y - c))

    x = shear_x(x, a)
    x = g.op("Transpose", [x], perm=[0, 1, 3, 2])
    x = shear_x(x, b)
    x = g.op("Transpose", [x], perm=[0, 1, 3, 2])
    return shear_x(x, a)


def _unrotate_landmarks(g, mesh, degrees, centre=96.0):
    """Landmarks of the rotated input back to the input frame: p = R(p' - c) + c."""
    t = np.radians(degrees)
    rot = np.array([[np.cos(t), -np.sin(t)], [np.sin(t), np.cos(t)]])
    m = np.eye(3, dtype=np.float32)
    m[:2, :2] = rot.T
    off = np.zeros((468, 3), np.float32)
    off[:, :2] = centre - rot @ np.array([centre, centre])
    pts = g.op("MatMul", [g.op("Reshape", [mesh, g.i64([468, 3])]), g.const(m)])
    return g.op("Reshape", [g.add_c(pts, off), g.i64([1, 1404])])


def _roll_blend(g, x, model_dir):
    """Face mesh under the roll hypotheses, blended by the roll measured in the upright pass."""
    passes = []
    for theta in ROLL_HYPOTHESES:
        xi = x if theta == 0 else _rotate(g, x, theta)
        mesh, flag = _face_mesh(g, xi, model_dir)
        if theta != 0:
            mesh = _unrotate_landmarks(g, mesh, theta)
        passes.append((theta, mesh, flag))
    upright = next(m for t, m, _ in passes if t == 0)
    sel = np.zeros((1404, 2), np.float32)
    sel[263 * 3, 0], sel[33 * 3, 0] = 1, -1
    sel[263 * 3 + 1, 1], sel[33 * 3 + 1, 1] = 1, -1
    d = g.op("MatMul", [upright, g.const(sel)])
    dx = g.op("Slice", [d, g.i64([0]), g.i64([1]), g.i64([1])])
    dy = g.op("Slice", [d, g.i64([1]), g.i64([2]), g.i64([1])])
    phi = g.mul_c(g.op("Atan", [g.op("Div", [dy, dx])]), [ROLL_GAIN * 180 / np.pi])
    lim = max(abs(t) for t in ROLL_HYPOTHESES)
    phi = g.add_c(g.op("Sub", [g.relu(g.add_c(phi, [lim])), g.relu(g.add_c(phi, [-lim]))]),
                  [-lim])
    step = ROLL_HYPOTHESES[1] - ROLL_HYPOTHESES[0]
    mesh_sum = flag_sum = None
    for theta, mesh, flag in passes:
        dist = g.op("Abs", [g.add_c(phi, [-theta])])
        w = g.relu(g.add_c(g.mul_c(dist, [-1.0 / step]), [1.0]))
        m = g.op("Mul", [mesh, _ones_row(g, w, 1404)])
        f = g.op("Mul", [flag, w])
        mesh_sum = m if mesh_sum is None else g.op("Add", [mesh_sum, m])
        flag_sum = f if flag_sum is None else g.op("Add", [flag_sum, f])
    return mesh_sum, flag_sum


def face_parsing(model_dir, hypotheses=True):
    g = tc.Graph()
    x = _unnormalise(g, "input")
    x = g.op("AveragePool", [x], kernel_shape=[2, 2], strides=[2, 2])
    (person,) = raw_models.add_network(g, model_dir, "selfie", x)  # NCHW [1,1,256,256]
    x = g.resize_to(x, [1, 3, CROP, CROP])
    x = g.op("Pad", [x, g.i64([0, 0, PAD, PAD, 0, 0, PAD, PAD])], mode="constant")
    if hypotheses:
        mesh, flag = _roll_blend(g, x, model_dir)
    else:
        mesh, flag = _face_mesh(g, x, model_dir)
    last = _rasterise(g, mesh, flag, person.name)
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 512, 512])
    out = helper.make_tensor_value_info(last, TensorProto.FLOAT, [1, 11, 512, 512])
    return g.model([inp], [out], "face_parsing")
