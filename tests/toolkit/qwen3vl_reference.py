"""Reference forward pass of a Qwen3-VL model folder, in float64 NumPy, for the toolkit tests.

Usage: qwen3vl_reference.py MODEL_FOLDER IMAGE_FILE OUTPUT_FOLDER GREEDY_COUNT TOKEN [TOKEN ...]
   or: qwen3vl_reference.py --resize IMAGE_FILE WIDTH HEIGHT OUTPUT_FILE [IMAGE_FILE WIDTH HEIGHT OUTPUT_FILE ...]
(the second resamples each image with the widened bicubic filter and writes it in the same form).
IMAGE_FILE holds width and height (two little-endian uint32) and then RGB bytes, rows top to bottom;
its sides must already be multiples of patch_size x spatial_merge_size (no resizing here).
The prompt's image tokens stand for the image's merged patches. Writes float32 arrays (.f32) and
int64 arrays (.i64) into OUTPUT_FOLDER: patches, patch_embedding, with_positions, rotary, block<i>,
merged, deepstack<j>, logits (tokens x vocab), positions (3 x tokens), greedy (GREEDY_COUNT tokens).

Written from the published architecture description, independently of the C++ engine.
"""

import json
import math
import os
import struct
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qwen35_reference import Weights, rms_norm, silu  # noqa: E402

VISION = "vision_tower."


def layer_norm(x, weight, bias, eps=1e-6):
    mean = x.mean(axis=-1, keepdims=True)
    variance = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(variance + eps) * weight + bias


def gelu_tanh(x):
    return 0.5 * x * (1.0 + np.tanh(math.sqrt(2.0 / math.pi) * (x + 0.044715 * x**3)))


erf = np.vectorize(math.erf)


def gelu_exact(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def linear(w, module, x):
    y = x @ w.matrix(module).T
    if w.has(module + ".bias"):
        y = y + w.vector(module + ".bias")
    return y


def rotate_half(x):
    half = x.shape[-1] // 2
    return np.concatenate([-x[..., half:], x[..., :half]], axis=-1)


def read_image(path):
    with open(path, "rb") as f:
        blob = f.read()
    width, height = struct.unpack("<II", blob[:8])
    return np.frombuffer(blob[8:], dtype=np.uint8).reshape(height, width, 3)


def cubic(x, a=-0.5):
    x = np.abs(x)
    return np.where(
        x < 1.0,
        ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0,
        np.where(x < 2.0, (((x - 5.0) * x + 8.0) * x - 4.0) * a, 0.0),
    )


def resample_matrix(in_size, out_size):
    """out_size x in_size weights of the bicubic filter, widened by the scale when shrinking."""
    scale = in_size / out_size
    widen = max(scale, 1.0)
    support = 2.0 * widen
    matrix = np.zeros((out_size, in_size))
    for out in range(out_size):
        center = (out + 0.5) * scale
        low = max(int(center - support + 0.5), 0)
        high = min(int(center + support + 0.5), in_size)
        taps = np.arange(low, high)
        weights = cubic((taps - center + 0.5) / widen)
        matrix[out, low:high] = weights / weights.sum()
    return matrix


def to_bytes(values):
    return np.clip(np.floor(values + 0.5), 0, 255)


def resize_bicubic(image, width, height):
    """Across, then down, each pass rounded to 8 bits."""
    pixels = image.astype(np.float64)
    if width != image.shape[1]:
        pixels = to_bytes(np.einsum("ox,yxc->yoc", resample_matrix(image.shape[1], width), pixels))
    if height != image.shape[0]:
        pixels = to_bytes(np.einsum("oy,yxc->oxc", resample_matrix(image.shape[0], height), pixels))
    return pixels.astype(np.uint8)


def write_image(path, image):
    with open(path, "wb") as f:
        f.write(struct.pack("<II", image.shape[1], image.shape[0]))
        f.write(np.ascontiguousarray(image).tobytes())


def patchify(image, vision):
    """Normalised patches (channel, time, y, x) in merge-block order, as the image processor cuts them."""
    p, m, tp = vision["patch_size"], vision["spatial_merge_size"], vision["temporal_patch_size"]
    pixels = (image.astype(np.float64) / 255.0 - 0.5) / 0.5
    pixels = pixels.transpose(2, 0, 1)[None]  # 1 x C x H x W
    frames = np.repeat(pixels, tp, axis=0)  # T x C x H x W
    channels, height, width = frames.shape[1:]
    gh, gw = height // p, width // p
    grid = frames.reshape(1, tp, channels, gh // m, m, p, gw // m, m, p)
    grid = grid.transpose(0, 3, 6, 4, 7, 2, 1, 5, 8)
    return grid.reshape(gh * gw, channels * tp * p * p), gh, gw


def position_table(w, vision, gh, gw):
    side = int(round(math.sqrt(vision["num_position_embeddings"])))
    table = w.matrix(VISION + "pos_embed")
    h_idx = np.linspace(0, side - 1, gh)
    w_idx = np.linspace(0, side - 1, gw)
    h0 = h_idx.astype(int)
    w0 = w_idx.astype(int)
    h1 = np.minimum(h0 + 1, side - 1)
    w1 = np.minimum(w0 + 1, side - 1)
    dh = (h_idx - h0)[:, None]
    dw = (w_idx - w0)[None, :]
    out = (
        table[(h0[:, None] * side + w0[None, :]).ravel()] * ((1 - dh) * (1 - dw)).ravel()[:, None]
        + table[(h0[:, None] * side + w1[None, :]).ravel()] * ((1 - dh) * dw).ravel()[:, None]
        + table[(h1[:, None] * side + w0[None, :]).ravel()] * (dh * (1 - dw)).ravel()[:, None]
        + table[(h1[:, None] * side + w1[None, :]).ravel()] * (dh * dw).ravel()[:, None]
    )
    m = vision["spatial_merge_size"]
    out = out.reshape(gh // m, m, gw // m, m, -1).transpose(0, 2, 1, 3, 4)
    return out.reshape(gh * gw, -1)


def rotary_angles(vision, gh, gw):
    head_dim = vision["hidden_size"] // vision["num_heads"]
    dim = head_dim // 2
    inverse = 1.0 / (10000.0 ** (np.arange(0, dim, 2, dtype=np.float64) / dim))
    m = vision["spatial_merge_size"]
    rows = np.arange(gh // m)[:, None, None, None] * m + np.arange(m)[None, None, :, None]
    cols = np.arange(gw // m)[None, :, None, None] * m + np.arange(m)[None, None, None, :]
    rows = np.broadcast_to(rows, (gh // m, gw // m, m, m)).ravel()
    cols = np.broadcast_to(cols, (gh // m, gw // m, m, m)).ravel()
    return np.concatenate([rows[:, None] * inverse, cols[:, None] * inverse], axis=-1)


def vision_block(w, vision, module, x, cos, sin):
    heads = vision["num_heads"]
    n, hidden = x.shape
    d = hidden // heads
    h = layer_norm(x, w.vector(module + "norm1.weight"), w.vector(module + "norm1.bias"))
    qkv = linear(w, module + "attn.qkv", h).reshape(n, 3, heads, d)
    q, k, v = qkv[:, 0], qkv[:, 1], qkv[:, 2]
    q = q * cos[:, None, :] + rotate_half(q) * sin[:, None, :]
    k = k * cos[:, None, :] + rotate_half(k) * sin[:, None, :]
    scores = np.einsum("thd,shd->hts", q, k) / math.sqrt(d)
    scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
    scores /= scores.sum(axis=-1, keepdims=True)
    attended = np.einsum("hts,shd->thd", scores, v).reshape(n, hidden)
    x = x + linear(w, module + "attn.proj", attended)
    h = layer_norm(x, w.vector(module + "norm2.weight"), w.vector(module + "norm2.bias"))
    return x + linear(w, module + "mlp.linear_fc2", gelu_tanh(linear(w, module + "mlp.linear_fc1", h)))


def merger(w, vision, module, x, after_shuffle):
    m = vision["spatial_merge_size"]
    wide = x.shape[1] * m * m
    if after_shuffle:
        h = layer_norm(x.reshape(-1, wide), w.vector(module + ".norm.weight"), w.vector(module + ".norm.bias"))
    else:
        h = layer_norm(x, w.vector(module + ".norm.weight"), w.vector(module + ".norm.bias")).reshape(-1, wide)
    return linear(w, module + ".linear_fc2", gelu_exact(linear(w, module + ".linear_fc1", h)))


def vision_tower(w, vision, image, out):
    patches, gh, gw = patchify(image, vision)
    out["patches"] = patches
    tp, p = vision["temporal_patch_size"], vision["patch_size"]
    conv = w.vector(VISION + "patch_embed.proj.weight")  # out x T x P x P x C
    conv = conv.transpose(0, 4, 1, 2, 3).reshape(conv.shape[0], -1)  # out x (C T P P)
    x = patches @ conv.T + w.vector(VISION + "patch_embed.proj.bias")
    out["patch_embedding"] = x
    x = x + position_table(w, vision, gh, gw)
    out["with_positions"] = x
    angles = rotary_angles(vision, gh, gw)
    out["rotary"] = angles
    cos = np.cos(np.concatenate([angles, angles], axis=-1))
    sin = np.sin(np.concatenate([angles, angles], axis=-1))
    deepstack = []
    indexes = vision.get("deepstack_visual_indexes", [])
    for i in range(vision["depth"]):
        x = vision_block(w, vision, VISION + "blocks.%d." % i, x, cos, sin)
        out["block%d" % i] = x
        if i in indexes:
            j = indexes.index(i)
            deepstack.append(merger(w, vision, VISION + "deepstack_merger_list.%d" % j, x, True))
            out["deepstack%d" % j] = deepstack[-1]
    merged = merger(w, vision, VISION + "merger", x, False)
    out["merged"] = merged
    m = vision["spatial_merge_size"]
    return merged, deepstack, gh // m, gw // m


def rope_index(tokens, image_token, grid_rows, grid_cols):
    """3 x n positions: text counts on, the image takes (t, row, column) after the text before it."""
    positions = np.zeros((3, len(tokens)), dtype=np.int64)
    next_position = 0
    i = 0
    while i < len(tokens):
        if tokens[i] == image_token:
            count = grid_rows * grid_cols
            rows = np.repeat(np.arange(grid_rows), grid_cols)
            cols = np.tile(np.arange(grid_cols), grid_rows)
            positions[0, i : i + count] = next_position
            positions[1, i : i + count] = next_position + rows
            positions[2, i : i + count] = next_position + cols
            next_position = positions[:, i : i + count].max() + 1
            i += count
        else:
            positions[:, i] = next_position
            next_position += 1
            i += 1
    return positions


def text_rotary(x, positions, theta, sections):
    d = x.shape[-1]
    frequencies = theta ** (-np.arange(0, d, 2, dtype=np.float64) / d)
    angles = positions.astype(np.float64)[:, :, None] * frequencies[None, None, :]  # 3 x n x d/2
    chosen = angles[0].copy()
    for axis in (1, 2):
        index = np.arange(axis, sections[axis] * 3, 3)
        chosen[:, index] = angles[axis][:, index]
    cos = np.cos(np.concatenate([chosen, chosen], axis=-1))[:, None, :]
    sin = np.sin(np.concatenate([chosen, chosen], axis=-1))[:, None, :]
    return x * cos + rotate_half(x) * sin


def text_forward(w, text, tokens, positions, image_token, merged, deepstack):
    prefix = "language_model.model."
    eps = text.get("rms_norm_eps", 1e-6)
    heads, kv_heads, d = text["num_attention_heads"], text["num_key_value_heads"], text["head_dim"]
    theta = text.get("rope_theta", 1000000.0)
    sections = text["rope_scaling"]["mrope_section"]
    n = len(tokens)
    x = w.matrix(prefix + "embed_tokens")[np.array(tokens)]
    image_rows = np.array([i for i, t in enumerate(tokens) if t == image_token], dtype=np.int64)
    if len(image_rows):
        x[image_rows] = merged
    mask = np.tril(np.ones((n, n), dtype=bool))[None]
    for layer in range(text["num_hidden_layers"]):
        base = prefix + "layers.%d." % layer
        h = rms_norm(x, w.vector(base + "input_layernorm.weight"), eps)
        q = (h @ w.matrix(base + "self_attn.q_proj").T).reshape(n, heads, d)
        k = (h @ w.matrix(base + "self_attn.k_proj").T).reshape(n, kv_heads, d)
        v = (h @ w.matrix(base + "self_attn.v_proj").T).reshape(n, kv_heads, d)
        q = text_rotary(rms_norm(q, w.vector(base + "self_attn.q_norm.weight"), eps), positions, theta, sections)
        k = text_rotary(rms_norm(k, w.vector(base + "self_attn.k_norm.weight"), eps), positions, theta, sections)
        k = np.repeat(k, heads // kv_heads, axis=1)
        v = np.repeat(v, heads // kv_heads, axis=1)
        scores = np.einsum("thd,shd->hts", q, k) / math.sqrt(d)
        scores = np.where(mask, scores, -np.inf)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        attended = np.einsum("hts,shd->thd", scores, v).reshape(n, heads * d)
        x = x + attended @ w.matrix(base + "self_attn.o_proj").T
        h = rms_norm(x, w.vector(base + "post_attention_layernorm.weight"), eps)
        gate = h @ w.matrix(base + "mlp.gate_proj").T
        up = h @ w.matrix(base + "mlp.up_proj").T
        x = x + (silu(gate) * up) @ w.matrix(base + "mlp.down_proj").T
        if layer < len(deepstack) and len(image_rows):
            x[image_rows] += deepstack[layer]
    x = rms_norm(x, w.vector(prefix + "norm.weight"), eps)
    head = "language_model.lm_head" if w.has("language_model.lm_head.weight") else prefix + "embed_tokens"
    return x @ w.matrix(head).T


def main():
    if sys.argv[1] == "--resize":
        for at in range(2, len(sys.argv), 4):
            source, width, height, target = sys.argv[at : at + 4]
            write_image(target, resize_bicubic(read_image(source), int(width), int(height)))
        return
    folder, image_path, output, greedy_count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    tokens = [int(t) for t in sys.argv[5:]]
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    w = Weights(folder, config)
    vision, text = config["vision_config"], config["text_config"]
    image_token = config["image_token_id"]
    out = {}
    merged, deepstack, grid_rows, grid_cols = vision_tower(w, vision, read_image(image_path), out)
    positions = rope_index(tokens, image_token, grid_rows, grid_cols)
    logits = text_forward(w, text, tokens, positions, image_token, merged, deepstack)
    out["logits"] = logits
    # Greedy continuation: each new token one position after the largest so far.
    generated = []
    sequence, sequence_positions, step_logits = list(tokens), positions, logits
    for _ in range(greedy_count):
        token = int(np.argmax(step_logits[-1]))
        generated.append(token)
        following = sequence_positions.max() + 1
        sequence.append(token)
        sequence_positions = np.concatenate([sequence_positions, np.full((3, 1), following)], axis=1)
        step_logits = text_forward(w, text, sequence, sequence_positions, image_token, merged, deepstack)
    os.makedirs(output, exist_ok=True)
    for name, array in out.items():
        np.asarray(array).astype("<f4").tofile(os.path.join(output, name + ".f32"))
    positions.astype("<i8").tofile(os.path.join(output, "positions.i64"))
    np.array(generated, dtype="<i8").tofile(os.path.join(output, "greedy.i64"))


if __name__ == "__main__":
    main()
