"""Converts TF.js graph models (model.json + .bin) into ONNX subgraphs (opset 11).

Rank-4 image tensors are kept in NCHW; the converter tracks each tensor's TF (NHWC) shape and
whether the ONNX tensor holds it rewritten to NCHW or in plain TF order. Constants stay numpy
arrays until an op needs them, so all shape arithmetic folds away. The emitted constructs are the
ones OpenCV 4.6's ONNX importer accepts (no Clip with inputs, no Min with constants).
"""
import base64
import hashlib
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class Graph:
    """Collects nodes and initializers; identical constants are stored once."""

    def __init__(self):
        self.nodes = []
        self.inits = []
        self.cache = {}
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, arr):
        arr = np.ascontiguousarray(arr)
        key = (arr.dtype.str, arr.shape, hashlib.sha1(arr.tobytes()).hexdigest())
        if key not in self.cache:
            name = self.name("c")
            self.inits.append(numpy_helper.from_array(arr, name))
            self.cache[key] = name
        return self.cache[key]

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], name=out, **attrs))
        return out

    def f32(self, values):
        return self.const(np.asarray(values, np.float32))

    def i64(self, values):
        return self.const(np.asarray(values, np.int64))

    # Helpers that keep within OpenCV 4.6's importer.
    def relu(self, x):
        return self.op("Relu", [x])

    def add_c(self, x, c):
        return self.op("Add", [x, self.f32(c)])

    def mul_c(self, x, c):
        return self.op("Mul", [x, self.f32(c)])

    def clip01_affine(self, x, gain, bias):
        """clip(gain*x + bias, 0, 1) as Relu(t) - Relu(t - 1)."""
        t = self.add_c(self.mul_c(x, np.float32(gain).reshape(1)), np.float32(bias).reshape(1))
        return self.op("Sub", [self.relu(t), self.relu(self.add_c(t, np.float32(-1).reshape(1)))])

    def resize(self, x, scales, mode="linear", ctm="half_pixel"):
        return self.op("Resize", [x, self.f32([]), self.f32(scales)], mode=mode,
                       coordinate_transformation_mode=ctm)

    def resize_to(self, x, sizes, ctm="half_pixel"):
        return self.op("Resize", [x, self.f32([]), self.f32([]), self.i64(sizes)], mode="linear",
                       coordinate_transformation_mode=ctm)

    def model(self, inputs, outputs, name):
        g = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)],
                              producer_name="silkenshade-models")
        m.ir_version = 7
        return m


class T:
    """A converted tensor: a numpy constant, or a graph value with its TF shape and layout."""

    def __init__(self, value=None, name=None, shape=None, nchw=False):
        self.value = value
        self.name = name
        self.shape = list(shape) if shape is not None else None
        self.nchw = nchw

    @property
    def is_const(self):
        return self.value is not None


def _attr(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    if "s" in a:
        return base64.b64decode(a["s"]).decode()
    if "i" in a:
        return int(a["i"])
    if "f" in a:
        return float(a["f"])
    if "b" in a:
        return bool(a["b"])
    if "list" in a:
        lst = a["list"]
        if "i" in lst:
            return [int(v) for v in lst["i"]]
        if "s" in lst:
            return [base64.b64decode(v).decode() for v in lst["s"]]
        if "f" in lst:
            return [float(v) for v in lst["f"]]
        return []
    if "type" in a:
        return a["type"]
    return default


def load_weights(model_dir, model):
    """Reads every weight, dequantised to float32 (int32 stays int32)."""
    weights = {}
    for group in model["weightsManifest"]:
        data = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        pos = 0
        for w in group["weights"]:
            count = int(np.prod(w["shape"])) if w["shape"] else 1
            q = w.get("quantization")
            if q and q["dtype"] == "float16":
                arr = np.frombuffer(data, np.float16, count, pos).astype(np.float32)
                pos += 2 * count
            elif q and q["dtype"] in ("uint8", "uint16"):
                dt = np.uint8 if q["dtype"] == "uint8" else np.uint16
                arr = np.frombuffer(data, dt, count, pos).astype(np.float32)
                arr = arr * np.float32(q["scale"]) + np.float32(q["min"])
                pos += dt().itemsize * count
            elif w["dtype"] == "float32":
                arr = np.frombuffer(data, np.float32, count, pos).copy()
                pos += 4 * count
            elif w["dtype"] == "int32":
                arr = np.frombuffer(data, np.int32, count, pos).copy()
                pos += 4 * count
            else:
                raise ValueError(f"weight dtype {w['dtype']} not handled")
            weights[w["name"]] = arr.reshape(w["shape"])
        if pos != len(data):
            raise ValueError(f"weight bytes not used up exactly: {pos} of {len(data)}")
    return weights


def same_pads(size, k, s, d=1):
    out = -(-size // s)
    total = max((out - 1) * s + (k - 1) * d + 1 - size, 0)
    return total // 2, total - total // 2, out


class Converter:
    def __init__(self, g, model_dir, json_name, prefix):
        self.g = g
        path = os.path.join(model_dir, json_name)
        self.model = json.load(open(path))
        self.weights = load_weights(model_dir, self.model)
        self.nodes = {n["name"]: n for n in self.model["modelTopology"]["node"]}
        self.values = {}
        self.prefix = prefix

    # -- layout helpers ----------------------------------------------------------------------
    def to_plain(self, t):
        if t.is_const or not t.nchw:
            return t
        return T(name=self.g.op("Transpose", [t.name], perm=[0, 2, 3, 1]), shape=t.shape)

    def to_nchw(self, t):
        if t.is_const:
            raise ValueError("constant image input")
        if t.nchw or len(t.shape) != 4:
            return t
        return T(name=self.g.op("Transpose", [t.name], perm=[0, 3, 1, 2]), shape=t.shape,
                 nchw=True)

    def const_for(self, value, other):
        """A constant operand laid out for an elementwise op with `other`."""
        v = np.asarray(value, np.float32)
        if other.nchw:
            if v.ndim == 0:
                v = v.reshape(1)
            elif v.ndim == 1 or (v.ndim == 4 and v.shape[:3] == (1, 1, 1)):
                v = v.reshape(1, -1, 1, 1)
            elif v.ndim == 4:
                v = v.transpose(0, 3, 1, 2)
            else:
                raise ValueError(f"constant of shape {v.shape} against NCHW")
        elif v.ndim == 0:
            v = v.reshape(1)
        return self.g.const(v)

    # -- evaluation ----------------------------------------------------------------------------
    def get(self, ref):
        ref = ref.lstrip("^")
        name, _, idx = ref.partition(":")
        key = (name, int(idx) if idx else 0)
        if key not in self.values:
            self.visit(name)
        return self.values[key]

    def run(self, inputs, outputs):
        """inputs: {placeholder name: T}; outputs: list of refs. Returns the list of T."""
        for k, v in inputs.items():
            self.values[(k, 0)] = v
        return [self.get(o) for o in outputs]

    def visit(self, name):
        # Depth-first over inputs, iteratively, so deep graphs need no recursion limit.
        stack = [name]
        while stack:
            cur = stack[-1]
            if (cur, 0) in self.values:
                stack.pop()
                continue
            node = self.nodes[cur]
            pending = [i.lstrip("^").partition(":")[0] for i in node.get("input", [])
                       if not i.startswith("^")]
            pending = [p for p in pending if (p, 0) not in self.values]
            if pending:
                stack.extend(pending)
                continue
            stack.pop()
            self.convert(node)

    def inputs(self, node):
        return [self.get(i) for i in node.get("input", []) if not i.startswith("^")]

    def set(self, node, t, k=0):
        self.values[(node["name"], k)] = t

    def convert(self, node):
        op = node["op"]
        fn = getattr(self, "op_" + op.lstrip("_"), None)
        if fn is None:
            raise ValueError(f"op {op} not handled ({node['name']})")
        fn(node)

    # -- ops -----------------------------------------------------------------------------------
    def op_Placeholder(self, node):
        raise ValueError(f"placeholder {node['name']} not given")

    def op_Const(self, node):
        self.set(node, T(value=self.weights[node["name"]]))

    def op_Identity(self, node):
        self.set(node, self.inputs(node)[0])

    def conv_common(self, node, x, w_oihw, bias, group, extra):
        x = self.to_nchw(x)
        _, h, wd, _ = x.shape
        strides = _attr(node, "strides", [1, 1, 1, 1])
        dil = _attr(node, "dilations", [1, 1, 1, 1])
        kh, kw = w_oihw.shape[2], w_oihw.shape[3]
        padding = _attr(node, "padding")
        if padding == "SAME":
            t0, t1, oh = same_pads(h, kh, strides[1], dil[1])
            l0, l1, ow = same_pads(wd, kw, strides[2], dil[2])
        elif padding == "VALID":
            t0 = t1 = l0 = l1 = 0
            oh = (h - (kh - 1) * dil[1] - 1) // strides[1] + 1
            ow = (wd - (kw - 1) * dil[2] - 1) // strides[2] + 1
        elif padding == "EXPLICIT":
            ep = _attr(node, "explicit_paddings")
            t0, t1, l0, l1 = ep[2], ep[3], ep[4], ep[5]
            oh = (h + t0 + t1 - (kh - 1) * dil[1] - 1) // strides[1] + 1
            ow = (wd + l0 + l1 - (kw - 1) * dil[2] - 1) // strides[2] + 1
        else:
            raise ValueError(padding)
        ins = [x.name, self.g.const(w_oihw.astype(np.float32))]
        if bias is not None:
            ins.append(self.g.const(np.asarray(bias, np.float32)))
        y = self.g.op("Conv", ins, kernel_shape=[kh, kw], strides=[strides[1], strides[2]],
                      dilations=[dil[1], dil[2]], pads=[t0, l0, t1, l1], group=group)
        out = T(name=y, shape=[1, oh, ow, w_oihw.shape[0]], nchw=True)
        fused = _attr(node, "fused_ops", [])
        if fused and fused[0] == "BiasAdd":
            fused = fused[1:]
        for f in fused:
            out = self.activation(f, out, extra)
        return out

    def activation(self, kind, t, extra=None):
        g = self.g
        if kind == "Relu":
            return T(name=g.relu(t.name), shape=t.shape, nchw=t.nchw)
        if kind == "Relu6":
            r = g.op("Sub", [g.relu(t.name), g.relu(g.op("Add", [t.name, g.f32([-6.0])]))])
            return T(name=r, shape=t.shape, nchw=t.nchw)
        if kind == "Prelu":
            slope = np.asarray(extra, np.float32).reshape(-1)
            s = slope.reshape(-1, 1, 1) if t.nchw else slope
            return T(name=g.op("PRelu", [t.name, g.const(s)]), shape=t.shape, nchw=t.nchw)
        if kind == "Sigmoid":
            return T(name=g.op("Sigmoid", [t.name]), shape=t.shape, nchw=t.nchw)
        if kind == "Tanh":
            return T(name=g.op("Tanh", [t.name]), shape=t.shape, nchw=t.nchw)
        raise ValueError(f"activation {kind}")

    def op_FusedConv2D(self, node):
        ins = self.inputs(node)
        x, w = ins[0], ins[1].value
        bias = ins[2].value if len(ins) > 2 else None
        extra = ins[3].value if len(ins) > 3 else None
        self.set(node, self.conv_common(node, x, w.transpose(3, 2, 0, 1), bias, 1, extra))

    def op_Conv2D(self, node):
        x, w = self.inputs(node)
        self.set(node, self.conv_common(node, x, w.value.transpose(3, 2, 0, 1), None, 1, None))

    def op_DepthwiseConv2dNative(self, node):
        ins = self.inputs(node)
        w = ins[1].value
        kh, kw, c, m = w.shape
        w = w.transpose(2, 3, 0, 1).reshape(c * m, 1, kh, kw)
        bias = ins[2].value if len(ins) > 2 else None
        extra = ins[3].value if len(ins) > 3 else None
        self.set(node, self.conv_common(node, ins[0], w, bias, c, extra))

    op_FusedDepthwiseConv2dNative = op_DepthwiseConv2dNative

    def op_Conv2DBackpropInput(self, node):
        sizes, w, x = self.inputs(node)
        x = self.to_nchw(x)
        out = [int(v) for v in sizes.value]
        kh, kw, cout, cin = w.value.shape
        strides = _attr(node, "strides")
        pads, opad = [], []
        for i, (n, k, s) in enumerate([(x.shape[1], kh, strides[1]), (x.shape[2], kw, strides[2])]):
            full = (n - 1) * s + k
            o = out[1 + i]
            total = max(full - o, 0) if _attr(node, "padding") == "SAME" else 0
            begin = total // 2
            end = full - o - begin
            pads.append((begin, max(end, 0)))
            opad.append(-end if end < 0 else 0)
        y = self.g.op("ConvTranspose", [x.name, self.g.const(w.value.transpose(3, 2, 0, 1))],
                      kernel_shape=[kh, kw], strides=[strides[1], strides[2]],
                      pads=[pads[0][0], pads[1][0], pads[0][1], pads[1][1]],
                      output_padding=opad)
        self.set(node, T(name=y, shape=[1, out[1], out[2], cout], nchw=True))

    def op_Pad(self, node):
        x, p = self.inputs(node)
        p = p.value.astype(np.int64)
        if x.nchw:
            pads = [p[0, 0], p[3, 0], p[1, 0], p[2, 0], p[0, 1], p[3, 1], p[1, 1], p[2, 1]]
        else:
            pads = list(p[:, 0]) + list(p[:, 1])
        y = self.g.op("Pad", [x.name, self.g.i64(pads)], mode="constant")
        shape = [s + int(a) + int(b) for s, (a, b) in zip(x.shape, p)]
        self.set(node, T(name=y, shape=shape, nchw=x.nchw))

    def pool(self, node, kind):
        x = self.to_nchw(self.inputs(node)[0])
        k = _attr(node, "ksize")
        s = _attr(node, "strides")
        _, h, w, c = x.shape
        if _attr(node, "padding") == "SAME":
            t0, t1, oh = same_pads(h, k[1], s[1])
            l0, l1, ow = same_pads(w, k[2], s[2])
        else:
            t0 = t1 = l0 = l1 = 0
            oh, ow = (h - k[1]) // s[1] + 1, (w - k[2]) // s[2] + 1
        if kind == "AveragePool" and oh == 1 and ow == 1 and k[1] == h and k[2] == w:
            y = self.g.op("GlobalAveragePool", [x.name])
        else:
            attrs = dict(kernel_shape=[k[1], k[2]], strides=[s[1], s[2]], pads=[t0, l0, t1, l1])
            if kind == "AveragePool":
                attrs["count_include_pad"] = 0
            y = self.g.op(kind, [x.name], **attrs)
        self.set(node, T(name=y, shape=[1, oh, ow, c], nchw=True))

    def op_MaxPool(self, node):
        self.pool(node, "MaxPool")

    def op_AvgPool(self, node):
        self.pool(node, "AveragePool")

    def binary(self, node, kind, fold):
        a, b = self.inputs(node)
        if a.is_const and b.is_const:
            self.set(node, T(value=fold(a.value, b.value)))
            return
        if a.is_const or b.is_const:
            dyn = b if a.is_const else a
            c = self.const_for(a.value if a.is_const else b.value, dyn)
            ins = [c, dyn.name] if a.is_const else [dyn.name, c]
            self.set(node, T(name=self.g.op(kind, ins), shape=dyn.shape, nchw=dyn.nchw))
            return
        if a.nchw != b.nchw:
            a, b = self.to_plain(a), self.to_plain(b)
        shape = list(np.broadcast_shapes(tuple(a.shape), tuple(b.shape)))
        self.set(node, T(name=self.g.op(kind, [a.name, b.name]), shape=shape, nchw=a.nchw))

    def op_AddV2(self, node):
        self.binary(node, "Add", np.add)

    op_Add = op_AddV2
    op_BiasAdd = op_AddV2

    def op_Sub(self, node):
        self.binary(node, "Sub", np.subtract)

    def op_Mul(self, node):
        self.binary(node, "Mul", np.multiply)

    def op_RealDiv(self, node):
        self.binary(node, "Div", np.divide)

    def op_AddN(self, node):
        ins = self.inputs(node)
        acc = ins[0]
        for t in ins[1:]:
            if acc.nchw != t.nchw:
                acc, t = self.to_plain(acc), self.to_plain(t)
            acc = T(name=self.g.op("Add", [acc.name, t.name]), shape=acc.shape, nchw=acc.nchw)
        self.set(node, acc)

    def op_Relu(self, node):
        self.set(node, self.activation("Relu", self.inputs(node)[0]))

    def op_Relu6(self, node):
        self.set(node, self.activation("Relu6", self.inputs(node)[0]))

    def op_Sigmoid(self, node):
        self.set(node, self.activation("Sigmoid", self.inputs(node)[0]))

    def op_Tanh(self, node):
        self.set(node, self.activation("Tanh", self.inputs(node)[0]))

    def op_Prelu(self, node):
        x, s = self.inputs(node)
        self.set(node, self.activation("Prelu", x, s.value))

    def op_Shape(self, node):
        x = self.inputs(node)[0]
        shape = list(x.value.shape) if x.is_const else x.shape
        self.set(node, T(value=np.asarray(shape, np.int32)))

    def op_Cast(self, node):
        x = self.inputs(node)[0]
        dst = _attr(node, "DstT")
        self.set(node, T(value=x.value.astype(np.int32 if dst == "DT_INT32" else np.float32)))

    def op_Pack(self, node):
        ins = self.inputs(node)
        axis = _attr(node, "axis", 0)
        self.set(node, T(value=np.stack([np.asarray(t.value) for t in ins], axis=axis)))

    def op_StridedSlice(self, node):
        x, b, e, s = [t.value for t in self.inputs(node)]
        bm, em = _attr(node, "begin_mask", 0), _attr(node, "end_mask", 0)
        sm = _attr(node, "shrink_axis_mask", 0)
        if _attr(node, "ellipsis_mask", 0) or _attr(node, "new_axis_mask", 0):
            raise ValueError("strided slice masks")
        idx = []
        for i in range(len(b)):
            if sm >> i & 1:
                idx.append(int(b[i]))
            else:
                idx.append(slice(None if bm >> i & 1 else int(b[i]),
                                 None if em >> i & 1 else int(e[i]), int(s[i])))
        self.set(node, T(value=np.asarray(x[tuple(idx)])))

    def op_Reshape(self, node):
        x, shape = self.inputs(node)
        shape = [int(v) for v in shape.value]
        if shape and shape[0] == -1:
            shape[0] = 1
        if x.is_const:
            self.set(node, T(value=x.value.reshape(shape)))
            return
        total = int(np.prod(x.shape))
        if -1 in shape:
            known = int(np.prod([v for v in shape if v != -1]))
            shape[shape.index(-1)] = total // known
        x = self.to_plain(x)
        y = self.g.op("Reshape", [x.name, self.g.i64(shape)])
        self.set(node, T(name=y, shape=shape))

    def op_ConcatV2(self, node):
        ins = self.inputs(node)
        axis = int(ins[-1].value)
        parts = ins[:-1]
        if any(p.is_const for p in parts):
            raise ValueError("concat with constants")
        rank = len(parts[0].shape)
        axis = axis % rank
        shape = list(parts[0].shape)
        shape[axis] = sum(p.shape[axis] for p in parts)
        if all(p.nchw for p in parts):
            y = self.g.op("Concat", [p.name for p in parts], axis={0: 0, 1: 2, 2: 3, 3: 1}[axis])
            self.set(node, T(name=y, shape=shape, nchw=True))
        else:
            parts = [self.to_plain(p) for p in parts]
            self.set(node, T(name=self.g.op("Concat", [p.name for p in parts], axis=axis),
                             shape=shape))

    def op_ResizeBilinear(self, node):
        x, size = self.inputs(node)
        x = self.to_nchw(x)
        oh, ow = [int(v) for v in size.value]
        if _attr(node, "half_pixel_centers", False):
            ctm = "half_pixel"
        elif _attr(node, "align_corners", False):
            ctm = "align_corners"
        else:
            ctm = "asymmetric"
        y = self.g.resize(x.name, [1, 1, oh / x.shape[1], ow / x.shape[2]], ctm=ctm)
        self.set(node, T(name=y, shape=[1, oh, ow, x.shape[3]], nchw=True))

    def op_DepthToSpace(self, node):
        x = self.to_nchw(self.inputs(node)[0])
        bs = _attr(node, "block_size")
        _, h, w, c = x.shape
        c2 = c // (bs * bs)
        g = self.g
        y = g.op("Reshape", [x.name, g.i64([1, bs, bs, c2, h, w])])
        y = g.op("Transpose", [y], perm=[0, 3, 4, 1, 5, 2])
        y = g.op("Reshape", [y, g.i64([1, c2, h * bs, w * bs])])
        self.set(node, T(name=y, shape=[1, h * bs, w * bs, c2], nchw=True))


def convert(g, model_dir, json_name, input_name, input_nchw, outputs, prefix=""):
    """Adds one TF.js model to `g`. input_nchw: (graph value name, (N, C, H, W)).
    Returns the output tensors (T) in plain or NCHW layout as they come."""
    conv = Converter(g, model_dir, json_name, prefix)
    name, (n, c, h, w) = input_nchw
    x = T(name=name, shape=[n, h, w, c], nchw=True)
    return conv.run({input_name: x}, outputs)


def plain(g, t):
    """The tensor's graph value in TF element order."""
    if t.nchw:
        return g.op("Transpose", [t.name], perm=[0, 2, 3, 1])
    return t.name
