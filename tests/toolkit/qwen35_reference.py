"""Reference forward pass of a Qwen3.5 text model folder, in float64 NumPy, for the toolkit tests.

Usage: qwen35_reference.py MODEL_FOLDER OUTPUT_FILE TOKEN [TOKEN ...]
Writes the logits of every position (tokens x vocab, float32, little-endian) to OUTPUT_FILE.

Written from the published architecture description, independently of the C++ engine: it reads the
safetensors files and the MLX affine quantisation itself.
"""

import json
import os
import struct
import sys

import numpy as np


def read_tensors(folder):
    tensors = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".safetensors"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            blob = f.read()
        (length,) = struct.unpack("<Q", blob[:8])
        header = json.loads(blob[8 : 8 + length])
        data = blob[8 + length :]
        for key, entry in header.items():
            if key == "__metadata__":
                continue
            begin, end = entry["data_offsets"]
            raw = data[begin:end]
            kind = entry["dtype"]
            if kind == "F32":
                array = np.frombuffer(raw, dtype="<f4").astype(np.float64)
            elif kind == "F16":
                array = np.frombuffer(raw, dtype="<f2").astype(np.float64)
            elif kind == "BF16":
                halves = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
                array = halves.view(np.float32).astype(np.float64)
            elif kind == "U32":
                array = np.frombuffer(raw, dtype="<u4")
            else:
                raise ValueError("unsupported dtype " + kind)
            tensors[key] = array.reshape(entry["shape"])
    return tensors


class Weights:
    def __init__(self, folder, config):
        self.tensors = read_tensors(folder)
        self.quantization = config.get("quantization") or {}

    def has(self, name):
        return name in self.tensors

    def vector(self, name):
        return self.tensors[name]

    def matrix(self, module):
        """The float matrix of a module (out x in, or experts x out x in), dequantised when stored packed."""
        weight = self.tensors[module + ".weight"]
        if module + ".scales" not in self.tensors:
            return weight
        spec = self.quantization.get(module, self.quantization)
        bits, group = spec["bits"], spec["group_size"]
        scales = self.tensors[module + ".scales"]
        biases = self.tensors[module + ".biases"]
        # Each row's codes form one little-endian bit stream over its 32-bit words.
        words = np.ascontiguousarray(weight).astype("<u4")
        stream = np.unpackbits(words.view(np.uint8), axis=-1, bitorder="little")
        columns = stream.shape[-1] // bits
        stream = stream.reshape(*stream.shape[:-1], columns, bits).astype(np.int64)
        codes = (stream << np.arange(bits)).sum(axis=-1).astype(np.float64)
        expand = lambda table: np.repeat(table, group, axis=-1)
        return codes * expand(scales) + expand(biases)


def rms_norm(x, weight, eps):
    return x / np.sqrt((x * x).mean(axis=-1, keepdims=True) + eps) * weight


def silu(x):
    return x / (1.0 + np.exp(-x))


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def softplus(x):
    return np.log1p(np.exp(x))


def l2_normalise(x):
    return x / np.sqrt((x * x).sum(axis=-1, keepdims=True) + 1e-6)


def multimodal_rotary(x, positions, rotary, theta, sections):
    """Rotary embedding on the first `rotary` dims with three position axes (interleaved sections).
    For text every axis carries the token's position."""
    frequencies = theta ** (-np.arange(0, rotary, 2, dtype=np.float64) / rotary)
    axes = np.stack([positions, positions, positions]).astype(np.float64)  # temporal, height, width
    angles = axes[:, :, None] * frequencies[None, None, :]  # 3 x T x rotary/2
    chosen = angles[0].copy()
    for axis, offset in ((1, 1), (2, 2)):
        index = np.arange(offset, sections[axis] * 3, 3)
        chosen[:, index] = angles[axis][:, index]
    cos = np.cos(np.concatenate([chosen, chosen], axis=-1))[:, None, :]
    sin = np.sin(np.concatenate([chosen, chosen], axis=-1))[:, None, :]
    turned, kept = x[..., :rotary], x[..., rotary:]
    first, second = turned[..., : rotary // 2], turned[..., rotary // 2 :]
    rotated = np.concatenate([-second, first], axis=-1)
    return np.concatenate([turned * cos + rotated * sin, kept], axis=-1)


def swiglu_mlp(w, module, h):
    gate = h @ w.matrix(module + ".gate_proj").T
    up = h @ w.matrix(module + ".up_proj").T
    return (silu(gate) * up) @ w.matrix(module + ".down_proj").T


def experts_block(w, text, module, h):
    logits = h @ w.matrix(module + ".gate").T
    probabilities = np.exp(logits - logits.max(axis=-1, keepdims=True))
    probabilities /= probabilities.sum(axis=-1, keepdims=True)
    top = text["num_experts_per_tok"]
    gate = w.matrix(module + ".switch_mlp.gate_proj")
    up = w.matrix(module + ".switch_mlp.up_proj")
    down = w.matrix(module + ".switch_mlp.down_proj")
    out = np.zeros_like(h)
    for t in range(h.shape[0]):
        order = np.argsort(-probabilities[t], kind="stable")[:top]
        weights = probabilities[t][order]
        if text.get("norm_topk_prob", True):
            weights = weights / weights.sum()
        for expert, weight in zip(order, weights):
            hidden = silu(gate[expert] @ h[t]) * (up[expert] @ h[t])
            out[t] += weight * (down[expert] @ hidden)
    if text.get("shared_expert_intermediate_size", 0):
        shared = swiglu_mlp(w, module + ".shared_expert", h)
        out += sigmoid(h @ w.matrix(module + ".shared_expert_gate").T) * shared
    return out


def delta_net(w, text, module, h, eps):
    hk, hv = text["linear_num_key_heads"], text["linear_num_value_heads"]
    dk, dv = text["linear_key_head_dim"], text["linear_value_head_dim"]
    kernel = text.get("linear_conv_kernel_dim", 4)
    steps = h.shape[0]
    mixed = h @ w.matrix(module + ".in_proj_qkv").T
    taps = w.vector(module + ".conv1d.weight").reshape(mixed.shape[1], kernel)
    padded = np.concatenate([np.zeros((kernel - 1, mixed.shape[1])), mixed], axis=0)
    convolved = np.stack([(padded[t : t + kernel] * taps.T).sum(axis=0) for t in range(steps)])
    convolved = silu(convolved)
    q = convolved[:, : hk * dk].reshape(steps, hk, dk)
    k = convolved[:, hk * dk : 2 * hk * dk].reshape(steps, hk, dk)
    v = convolved[:, 2 * hk * dk :].reshape(steps, hv, dv)
    q = l2_normalise(q) / np.sqrt(dk)
    k = l2_normalise(k)
    q = np.repeat(q, hv // hk, axis=1)
    k = np.repeat(k, hv // hk, axis=1)
    z = (h @ w.matrix(module + ".in_proj_z").T).reshape(steps, hv, dv)
    beta = sigmoid(h @ w.matrix(module + ".in_proj_b").T)
    a = h @ w.matrix(module + ".in_proj_a").T
    decay = np.exp(-np.exp(w.vector(module + ".A_log")) * softplus(a + w.vector(module + ".dt_bias")))
    state = np.zeros((hv, dk, dv))
    read = np.zeros((steps, hv, dv))
    for t in range(steps):
        state = state * decay[t][:, None, None]
        remembered = (state * k[t][:, :, None]).sum(axis=1)
        delta = (v[t] - remembered) * beta[t][:, None]
        state = state + k[t][:, :, None] * delta[:, None, :]
        read[t] = (state * q[t][:, :, None]).sum(axis=1)
    gated = rms_norm(read, w.vector(module + ".norm.weight"), eps) * silu(z)
    return gated.reshape(steps, hv * dv) @ w.matrix(module + ".out_proj").T


def gated_attention(w, text, module, h, eps, shift):
    heads, kv_heads, d = text["num_attention_heads"], text["num_key_value_heads"], text["head_dim"]
    rope = text.get("rope_parameters", {})
    rotary = int(d * rope.get("partial_rotary_factor", 0.25))
    sections = rope.get("mrope_section", [11, 11, 10])
    theta = rope.get("rope_theta", 10000000.0)
    steps = h.shape[0]
    projected = (h @ w.matrix(module + ".q_proj").T).reshape(steps, heads, 2 * d)
    q, gate = projected[:, :, :d], projected[:, :, d:]
    k = (h @ w.matrix(module + ".k_proj").T).reshape(steps, kv_heads, d)
    v = (h @ w.matrix(module + ".v_proj").T).reshape(steps, kv_heads, d)
    q = rms_norm(q, w.vector(module + ".q_norm.weight") + shift, eps)
    k = rms_norm(k, w.vector(module + ".k_norm.weight") + shift, eps)
    positions = np.arange(steps)
    q = multimodal_rotary(q, positions, rotary, theta, sections)
    k = multimodal_rotary(k, positions, rotary, theta, sections)
    k = np.repeat(k, heads // kv_heads, axis=1)
    v = np.repeat(v, heads // kv_heads, axis=1)
    scores = np.einsum("thd,shd->hts", q, k) / np.sqrt(d)
    scores = np.where(np.tril(np.ones((steps, steps), dtype=bool))[None], scores, -np.inf)
    scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
    scores /= scores.sum(axis=-1, keepdims=True)
    attended = np.einsum("hts,shd->thd", scores, v).reshape(steps, heads * d)
    attended = attended * sigmoid(gate.reshape(steps, heads * d))
    return attended @ w.matrix(module + ".o_proj").T


def forward(folder, tokens):
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    text = config.get("text_config", config)
    w = Weights(folder, config)
    eps = text.get("rms_norm_eps", 1e-6)
    prefix = next(
        p
        for p in ("language_model.model.", "model.language_model.", "model.", "")
        if w.has(p + "embed_tokens.weight")
    )
    # Checkpoints straight from training keep zero-centred norms (weights near 0, applied as 1 + w) and
    # a width x 1 x kernel convolution; conversions store the convolution as width x kernel x 1 and,
    # normally, norms with the one added.
    raw = any(
        name.endswith("conv1d.weight") and "mtp." not in name and value.shape[-1] != 1
        for name, value in w.tensors.items()
    )
    centred = w.vector(prefix + "norm.weight").mean() < 0.5
    shift = 1.0 if raw or centred else 0.0
    kinds = text.get("layer_types") or [
        "full_attention" if (i + 1) % text.get("full_attention_interval", 4) == 0 else "linear_attention"
        for i in range(text["num_hidden_layers"])
    ]
    x = w.matrix(prefix + "embed_tokens")[np.array(tokens)]
    for i, kind in enumerate(kinds):
        base = prefix + "layers.%d." % i
        h = rms_norm(x, w.vector(base + "input_layernorm.weight") + shift, eps)
        if kind == "linear_attention":
            x = x + delta_net(w, text, base + "linear_attn", h, eps)
        else:
            x = x + gated_attention(w, text, base + "self_attn", h, eps, shift)
        h = rms_norm(x, w.vector(base + "post_attention_layernorm.weight") + shift, eps)
        if text.get("num_experts", 0):
            x = x + experts_block(w, text, base + "mlp", h)
        else:
            x = x + swiglu_mlp(w, base + "mlp", h)
    x = rms_norm(x, w.vector(prefix + "norm.weight") + shift, eps)
    head = next((m for m in ("language_model.lm_head", "lm_head") if w.has(m + ".weight")), None)
    table = w.matrix(head) if head else w.matrix(prefix + "embed_tokens")
    return x @ table.T


def main():
    folder, output = sys.argv[1], sys.argv[2]
    tokens = [int(t) for t in sys.argv[3:]]
    logits = forward(folder, tokens)
    logits.astype("<f4").tofile(output)


if __name__ == "__main__":
    main()
