"""The four source networks: where they come from and how each is converted on its own."""
import numpy as np
from onnx import TensorProto, helper

import tfjs_to_onnx as tc

# file stem: (json size, bin size, input placeholder, NHWC input shape, outputs (ref, TF shape))
SOURCES = {
    "facemesh-detection-short": (72779, 201268, "input", (1, 128, 128, 3),
                                 [("Identity:0", (1, 896, 17))]),
    "facemesh-detection-full": (188434, 1026192, "input", (1, 192, 192, 3),
                                [("Identity:0", (1, 2304, 17))]),
    "facemesh": (95845, 1477958, "input_1", (1, 192, 192, 3),
                 [("Identity_2:0", (1, 1404)), ("Identity_1:0", (1, 1))]),
    "selfie": (83670, 212886, "input_1", (1, 256, 256, 3),
               [("activation_10:0", (1, 256, 256, 1))]),
}


def add_network(g, model_dir, stem, x_name):
    """Adds one source network to graph g on the NCHW value x_name; returns its outputs (T)."""
    _, _, placeholder, (n, h, w, c), outputs = SOURCES[stem]
    return tc.convert(g, model_dir, stem + ".json", placeholder, (x_name, (n, c, h, w)),
                      [o for o, _ in outputs])


def raw_model(model_dir, stem):
    """The network alone, NCHW input "input", outputs in TF element order named out0, out1, ..."""
    _, _, _, (n, h, w, c), outputs = SOURCES[stem]
    g = tc.Graph()
    outs = add_network(g, model_dir, stem, "input")
    names = []
    for i, (t, (_, shape)) in enumerate(zip(outs, outputs)):
        v = tc.plain(g, t)
        g.nodes.append(helper.make_node("Identity", [v], [f"out{i}"], name=f"out{i}"))
        names.append(helper.make_tensor_value_info(f"out{i}", TensorProto.FLOAT, list(shape)))
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [n, c, h, w])
    return g.model([inp], names, stem)
