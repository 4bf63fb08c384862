#pragma once

// An independent NumPy model of the Whisper front-end, encoder, decoder and greedy decoding rules,
// run with /usr/bin/python3: arguments model folder, raw float32 samples, output path, sample length.
namespace kelvor::testing {
inline constexpr const char* kWhisperReferenceScript = R"PY(
import json, struct, sys, math
import numpy as np

folder, samples_path, out_path, sample_len = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def read_tensors(path):
    raw = open(path, 'rb').read()
    n = struct.unpack('<Q', raw[:8])[0]
    header = json.loads(raw[8:8 + n])
    base = 8 + n
    out = {}
    for name, info in header.items():
        if name == '__metadata__':
            continue
        a, b = info['data_offsets']
        dtype = {'F16': np.float16, 'F32': np.float32, 'U32': np.uint32}[info['dtype']]
        out[name] = np.frombuffer(raw[base + a:base + b], dtype=dtype).reshape(info['shape'])
    return out

cfg = json.load(open(folder + '/config.json'))
T = read_tensors(folder + '/weights.safetensors')
quant = cfg.get('quantization')

def dense(module):
    w = T[module + '.weight']
    if module + '.scales' not in T:
        return w.astype(np.float64)
    bits, group = quant['bits'], quant['group_size']
    per_word = 32 // bits
    rows = w.shape[0]
    shifts = np.arange(per_word, dtype=np.uint32) * bits
    codes = ((w[:, :, None] >> shifts[None, None, :]) & ((1 << bits) - 1)).reshape(rows, -1).astype(np.float64)
    scales = np.repeat(T[module + '.scales'].astype(np.float64), group, axis=1)
    biases = np.repeat(T[module + '.biases'].astype(np.float64), group, axis=1)
    return codes * scales + biases

def vec(name):
    return T[name].astype(np.float64)

def linear(module, x):
    y = x @ dense(module).T
    if module + '.bias' in T:
        y = y + vec(module + '.bias')
    return y

def layer_norm(x, module):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * vec(module + '.weight') + vec(module + '.bias')

erf = np.vectorize(math.erf)
def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))

def softmax(x):
    e = np.exp(x - x.max(-1, keepdims=True))
    return e / e.sum(-1, keepdims=True)

# --- log-mel ---
sr, n_fft, hop, n_mels = 16000, 400, 160, cfg['n_mels']
def hz_to_mel(f):
    return 15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0) if f >= 1000.0 else f * 3.0 / 200.0
def mel_to_hz(m):
    return 1000.0 * math.exp(math.log(6.4) / 27.0 * (m - 15.0)) if m >= 15.0 else m * 200.0 / 3.0
mel_pts = np.array([mel_to_hz(m) for m in np.linspace(0.0, hz_to_mel(sr / 2), n_mels + 2)])
fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
filters = np.zeros((n_mels, n_fft // 2 + 1))
for i in range(n_mels):
    lower = (fft_freqs - mel_pts[i]) / (mel_pts[i + 1] - mel_pts[i])
    upper = (mel_pts[i + 2] - fft_freqs) / (mel_pts[i + 2] - mel_pts[i + 1])
    filters[i] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (mel_pts[i + 2] - mel_pts[i])

audio = np.fromfile(samples_path, dtype=np.float32).astype(np.float64)
audio = np.concatenate([audio, np.zeros(480000)])
padded = np.pad(audio, (n_fft // 2, n_fft // 2), mode='reflect')
window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
n_frames = 1 + (len(padded) - n_fft) // hop
frames = np.stack([padded[i * hop:i * hop + n_fft] * window for i in range(n_frames)])[:-1]
power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
log_spec = np.log10(np.maximum(power @ filters.T, 1e-10))
log_spec = (np.maximum(log_spec, log_spec.max() - 8.0) + 4.0) / 4.0
mel = log_spec[:3000]
mel.astype(np.float32).tofile(out_path + '.mel')

# --- encoder ---
def attention(module, x, kv, causal):
    heads = cfg['n_text_head'] if module.startswith('decoder') else cfg['n_audio_head']
    q, k, v = linear(module + '.query', x), linear(module + '.key', kv), linear(module + '.value', kv)
    d = q.shape[1] // heads
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(h * d, (h + 1) * d)
        scores = q[:, s] @ k[:, s].T / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        out[:, s] = softmax(scores) @ v[:, s]
    return linear(module + '.out', out)

def conv(module, x, stride):
    w, b = vec(module + '.weight'), vec(module + '.bias')
    xp = np.concatenate([np.zeros((1, x.shape[1])), x, np.zeros((1, x.shape[1]))])
    n = (x.shape[0] + 2 - 3) // stride + 1
    return np.stack([b + sum(w[:, k, :] @ xp[t * stride + k] for k in range(3)) for t in range(n)])

def block(prefix, x, xa=None, causal=False):
    x = x + attention(prefix + '.attn', layer_norm(x, prefix + '.attn_ln'), layer_norm(x, prefix + '.attn_ln'), causal)
    if xa is not None:
        x = x + attention(prefix + '.cross_attn', layer_norm(x, prefix + '.cross_attn_ln'), xa, False)
    return x + linear(prefix + '.mlp2', gelu(linear(prefix + '.mlp1', layer_norm(x, prefix + '.mlp_ln'))))

x = gelu(conv('encoder.conv1', mel, 1))
x = gelu(conv('encoder.conv2', x, 2))
state = cfg['n_audio_state']
half = state // 2
inv = np.exp(-math.log(10000.0) / (half - 1) * np.arange(half))
angles = np.arange(x.shape[0])[:, None] * inv[None, :]
x = x + np.concatenate([np.sin(angles), np.cos(angles)], axis=1)
for i in range(cfg['n_audio_layer']):
    x = block('encoder.blocks.%d' % i, x)
xa = layer_norm(x, 'encoder.ln_post')
xa.astype(np.float32).tofile(out_path + '.features')

# --- decoder and greedy rules ---
E = dense('decoder.token_embedding')
P = vec('decoder.positional_embedding')
def logits_after(tokens):
    h = E[tokens] + P[:len(tokens)]
    for i in range(cfg['n_text_layer']):
        h = block('decoder.blocks.%d' % i, h, xa, causal=True)
    return layer_norm(h, 'decoder.ln')[-1] @ E.T

tok = json.load(open(folder + '/tokenizer.json'))
ids = {t['content']: t['id'] for t in tok['added_tokens']}
eot, sot, no_speech = ids['<|endoftext|>'], ids['<|startoftranscript|>'], ids['<|nospeech|>']
no_ts, ts0, transcribe = ids['<|notimestamps|>'], ids['<|0.00|>'], ids['<|transcribe|>']
langs = [i for c, i in ids.items() if sot < i < ids['<|translate|>']]

first = logits_after([sot])
no_speech_prob = float(softmax(first)[no_speech])
language = max(langs, key=lambda i: first[i])
prompt = [sot, language, transcribe]
sampled, sum_lp, first_lp = [], 0.0, None
def log_softmax(z):
    m = z.max()
    return z - m - math.log(np.exp(z - m).sum())
for step in range(sample_len):
    z = logits_after(prompt + sampled).copy()
    z[no_ts] = -np.inf
    last_ts = len(sampled) >= 1 and sampled[-1] >= ts0
    pen_ts = len(sampled) < 2 or sampled[-2] >= ts0
    if last_ts:
        if pen_ts:
            z[ts0:] = -np.inf
        else:
            z[:eot] = -np.inf
    stamps = [t for t in sampled if t >= ts0]
    if stamps:
        floor = stamps[-1] if (last_ts and not pen_ts) else stamps[-1] + 1
        z[ts0:floor] = -np.inf
    if not sampled:
        z[:ts0] = -np.inf
    lp = log_softmax(z)
    ts_mass = np.logaddexp.reduce(lp[ts0:])
    if ts_mass > lp[:ts0].max():
        z[:ts0] = -np.inf
    lp = log_softmax(z)
    nxt = int(np.argmax(z))
    sum_lp += lp[nxt]
    if first_lp is None:
        first_lp = float(lp[nxt])
    if nxt == eot:
        break
    sampled.append(nxt)
json.dump({'language': language, 'noSpeechProb': no_speech_prob, 'tokens': sampled,
           'averageLogProb': sum_lp / (len(sampled) + 1), 'firstTokenLogProb': first_lp}, open(out_path, 'w'))
)PY";
} // namespace kelvor::testing
