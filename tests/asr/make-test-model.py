#!/usr/bin/python3
"""Writes a tiny streaming transducer whose weights are set by hand (never trained, never
downloaded) for driving the real speech engine in tests: each token character is a pure tone.

Usage: /usr/bin/python3 tests/asr/make-test-model.py OUT_DIR
Writes encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt and tones.json (character -> Hz) into
OUT_DIR. Needs Debian's python3-onnx (the pyenv python on PATH does not see Debian's packages).

Encoder: averages each 4 log-mel frames (the 4x subsampling the engine's endpoint timing
assumes) and scores every character by the energy of its 3-bin mel band minus the mean of all
bins; the blank scores at least 4.0 (so silence decodes to nothing) and at least the best
character minus 3 (so leakage into a neighbouring band is never emitted). Decoder: -100 for the last
emitted character, so a held tone emits once. Joiner: encoder output + decoder output.
"""
import json
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Character -> tone frequency; bands lie at least 5 mel bins apart.
TONES = [('春', 400), ('夏', 700), ('秋', 1100), ('冬', 1600),
         ('山', 2300), ('水', 3200), ('风', 4300), ('月', 5600)]
SPECIALS = ['<blk>', '<sos/eos>', '<unk>']
N_MELS, T, SUB = 80, 16, 4
BLANK_SCORE = 4.0
# The blank also scores the best character minus this margin, so that a tone's leakage into a
# neighbouring band never outscores the blank while the tone itself is held.
BLANK_MARGIN = 3.0
# The engine's filter bank: 80 triangular bins evenly spaced in mel from 20 Hz to 8000-400 Hz.
LOW_HZ, HIGH_HZ = 20.0, 7600.0


def mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def mel_bin(f):
    lo, hi = mel(LOW_HZ), mel(HIGH_HZ)
    delta = (hi - lo) / (N_MELS + 1)
    return int(round((mel(f) - lo) / delta)) - 1


def save(graph, path, meta, opset=13):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', opset)],
                              producer_name='veltra-test-model')
    model.ir_version = 8
    for k, v in meta.items():
        p = model.metadata_props.add()
        p.key, p.value = k, str(v)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main(out):
    os.makedirs(out, exist_ok=True)
    vocab = SPECIALS + [c for c, _ in TONES]
    V = len(vocab)

    # Scores per mel bin: +1/3 over the character's band, -1/80 everywhere (minus the mean).
    w = np.zeros((N_MELS, V), dtype=np.float32)
    bias = np.zeros((V,), dtype=np.float32)
    bias[1] = bias[2] = -100.0
    blank_only = np.zeros((V,), dtype=np.float32)
    blank_only[0] = 1.0
    for i, (_, hz) in enumerate(TONES):
        k = len(SPECIALS) + i
        b = mel_bin(hz)
        w[b - 1:b + 2, k] += 1.0 / 3.0
        w[:, k] -= 1.0 / N_MELS

    f = TensorProto.FLOAT
    enc = helper.make_graph(
        [
            helper.make_node('Reshape', ['x', 'shape4'], ['xr']),
            helper.make_node('ReduceMean', ['xr'], ['avg'], axes=[2], keepdims=0),
            helper.make_node('MatMul', ['avg', 'w'], ['scores']),
            helper.make_node('ReduceMax', ['scores'], ['best'], axes=[2], keepdims=1),
            helper.make_node('Sub', ['best', 'margin'], ['best_m']),
            helper.make_node('Max', ['best_m', 'floor'], ['blank']),
            helper.make_node('Mul', ['blank', 'blank_only'], ['blank_col']),
            helper.make_node('Add', ['scores', 'bias'], ['scored']),
            helper.make_node('Add', ['scored', 'blank_col'], ['encoder_out']),
            helper.make_node('Identity', ['h'], ['next_h']),
            helper.make_node('Identity', ['c'], ['next_c']),
        ],
        'encoder',
        [helper.make_tensor_value_info('x', f, ['N', T, N_MELS]),
         helper.make_tensor_value_info('h', f, [1, 'N', 4]),
         helper.make_tensor_value_info('c', f, [1, 'N', 4])],
        [helper.make_tensor_value_info('encoder_out', f, ['N', T // SUB, V]),
         helper.make_tensor_value_info('next_h', f, [1, 'N', 4]),
         helper.make_tensor_value_info('next_c', f, [1, 'N', 4])],
        [numpy_helper.from_array(np.array([-1, T // SUB, SUB, N_MELS], dtype=np.int64), 'shape4'),
         numpy_helper.from_array(w, 'w'), numpy_helper.from_array(bias, 'bias'),
         numpy_helper.from_array(blank_only, 'blank_only'),
         numpy_helper.from_array(np.array(BLANK_MARGIN, dtype=np.float32), 'margin'),
         numpy_helper.from_array(np.array(BLANK_SCORE, dtype=np.float32), 'floor')])
    save(enc, os.path.join(out, 'encoder.onnx'),
         {'model_type': 'lstm', 'T': T, 'decode_chunk_len': T, 'num_encoder_layers': 1,
          'd_model': 4, 'rnn_hidden_size': 4})

    # Row y of the table: -100 for character y (the blank row is all zeros: nothing emitted yet).
    table = np.zeros((V, V), dtype=np.float32)
    for k in range(1, V):
        table[k, k] = -100.0
    dec = helper.make_graph(
        [helper.make_node('Gather', ['table', 'y'], ['g'], axis=0),
         helper.make_node('Squeeze', ['g', 'axis1'], ['decoder_out'])],
        'decoder',
        [helper.make_tensor_value_info('y', TensorProto.INT64, ['N', 1])],
        [helper.make_tensor_value_info('decoder_out', f, ['N', V])],
        [numpy_helper.from_array(table, 'table'),
         numpy_helper.from_array(np.array([1], dtype=np.int64), 'axis1')])
    save(dec, os.path.join(out, 'decoder.onnx'), {'vocab_size': V, 'context_size': 1})

    join = helper.make_graph(
        [helper.make_node('Add', ['encoder_out', 'decoder_out'], ['logit'])],
        'joiner',
        [helper.make_tensor_value_info('encoder_out', f, ['N', V]),
         helper.make_tensor_value_info('decoder_out', f, ['N', V])],
        [helper.make_tensor_value_info('logit', f, ['N', V])])
    save(join, os.path.join(out, 'joiner.onnx'), {})

    with open(os.path.join(out, 'tokens.txt'), 'w', encoding='utf-8') as fh:
        for i, s in enumerate(vocab):
            fh.write(f'{s} {i}\n')
    with open(os.path.join(out, 'tones.json'), 'w', encoding='utf-8') as fh:
        json.dump(dict(TONES), fh, ensure_ascii=False)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make-test-model.py OUT_DIR')
    main(sys.argv[1])
