"""Face-parsing classes drawn from the 468-point face mesh: each class is a union of convex pieces
(landmark polygons). Indices are MediaPipe face-mesh landmark numbers."""
import numpy as np

SILHOUETTE = [10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400,
              377, 152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67,
              109]
NOSE_SET = [168, 122, 351, 196, 419, 217, 437, 209, 429, 49, 279, 48, 278, 64, 294, 98, 327, 240,
            460, 75, 305, 20, 250, 242, 462, 141, 370, 94, 2]
RIGHT_EYE_UPPER = [33, 246, 161, 160, 159, 158, 157, 173, 133]
RIGHT_EYE_LOWER = [33, 7, 163, 144, 145, 153, 154, 155, 133]
LEFT_EYE_UPPER = [263, 466, 388, 387, 386, 385, 384, 398, 362]
LEFT_EYE_LOWER = [263, 249, 390, 373, 374, 380, 381, 382, 362]
RIGHT_BROW_UPPER = [70, 63, 105, 66, 107]
RIGHT_BROW_LOWER = [46, 53, 52, 65, 55]
LEFT_BROW_UPPER = [300, 293, 334, 296, 336]
LEFT_BROW_LOWER = [276, 283, 282, 295, 285]
LIPS_UPPER_OUTER = [61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291]
LIPS_UPPER_INNER = [78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308]
LIPS_LOWER_OUTER = [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291]
LIPS_LOWER_INNER = [78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308]

BACKGROUND, UPPER_LIP, EYES, NOSE, SKIN, HAIR, BROWS, MOUTH, LOWER_LIP = range(9)
CLASSES = 11
# Argmax priority: the top-priority region containing a pixel wins, else background.
PRIORITY = {BACKGROUND: 0.5, SKIN: 1, NOSE: 2, BROWS: 3, EYES: 4, UPPER_LIP: 4, LOWER_LIP: 4,
            MOUTH: 5}
# Hair is not drawn from the mesh: it is the person above the brows (wrappers.py), below every
# face class and above the background where the person is certain.
HAIR_PRIORITY = 0.75
# Landmarks at the top of the right and left brow: the line the hair lies above.
BROW_TOPS = (105, 334)

# Order of the nose hull, taken once from the face mesh of a frontal portrait
# (reference_pieces in build_models.py prints it).
NOSE_HULL = [49, 209, 217, 122, 168, 351, 437, 429, 279, 294, 327, 2, 98, 64]


def strips(upper, lower):
    """Quads between two polylines of equal length; a quad sharing a corner is a triangle."""
    pieces = []
    for i in range(len(upper) - 1):
        quad = [upper[i], upper[i + 1], lower[i + 1], lower[i]]
        poly = []
        for p in quad:
            if p not in poly:
                poly.append(p)
        if len(poly) >= 3:
            pieces.append(poly)
    return pieces


def raw_pieces():
    """(class, polygon) pairs before orientation."""
    out = [(SKIN, SILHOUETTE[::2]), (NOSE, NOSE_HULL)]
    for up, lo in ((RIGHT_EYE_UPPER, RIGHT_EYE_LOWER), (LEFT_EYE_UPPER, LEFT_EYE_LOWER)):
        out += [(EYES, p) for p in strips(up, lo)]
    for up, lo in ((RIGHT_BROW_UPPER, RIGHT_BROW_LOWER), (LEFT_BROW_UPPER, LEFT_BROW_LOWER)):
        out += [(BROWS, p) for p in strips(up, lo)]
    out += [(UPPER_LIP, p) for p in strips(LIPS_UPPER_OUTER, LIPS_UPPER_INNER)]
    out += [(LOWER_LIP, p) for p in strips(LIPS_LOWER_OUTER, LIPS_LOWER_INNER)]
    out += [(MOUTH, p) for p in strips(LIPS_UPPER_INNER, LIPS_LOWER_INNER)]
    return out


def shoelace(poly, mesh):
    pts = mesh[poly, :2]
    x, y = pts[:, 0], pts[:, 1]
    return float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)) / 2


def convex_hull_order(indices, mesh):
    """Landmark indices of the convex hull of the given points (monotone chain)."""
    pts = sorted(indices, key=lambda i: (mesh[i, 0], mesh[i, 1]))

    def cross(o, a, b):
        return ((mesh[a, 0] - mesh[o, 0]) * (mesh[b, 1] - mesh[o, 1])
                - (mesh[a, 1] - mesh[o, 1]) * (mesh[b, 0] - mesh[o, 0]))

    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


# Pieces whose polygon order is clockwise on the frontal reference mesh (negative shoelace area);
# they are reversed so that every piece's inside lies to the left of its edges. These are the
# left eye and brow strips and the lower-lip strips, mirror images of the others.
REVERSED = set(range(10, 18)) | set(range(22, 26)) | set(range(36, 46))


def pieces():
    """(class, polygon) pairs, every polygon with positive orientation."""
    return [(c, p[::-1] if i in REVERSED else p) for i, (c, p) in enumerate(raw_pieces())]
