#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>).

The seeds are small, valid or nearly valid inputs of each kind, so that the
fuzzer starts from the shapes the real code sees. Run it again only to change
the seeds; the files are committed."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, '..', 'corpus')

DEFAULTS = [
    ('air', '0.5'), ('tone', '0.0'), ('vibrato', '0.1500000059604645'), ('reverb', '0.25'),
    ('sa', '2.0'), ('thaat', '0.0'), ('intonation', '0.0'), ('off_notes', '0.0'), ('size', '0.0'),
    ('breath', '0.0'), ('a4', '440.0'), ('glide', '150.0'), ('attack', '1.0'), ('release', '1.0'),
    ('chiff', '0.2000000029802322'), ('vib_rate', '5.5'), ('vib_delay', '0.300000011920929'),
    ('vel_curve', '0.0'), ('bend_range', '2.0'), ('volume', '0.0'), ('room', '0.449999988079071'),
    ('eq_low', '0.0'), ('eq_high', '0.0'), ('tarab', '0.6000000238418579'), ('bowing', '0.300000011920929'),
]


def xml(root='VorlithEsraj', attrs=None, params=None, extra=''):
    attrs = attrs if attrs is not None else [
        ('uiScale', '0.800000011920929'), ('showKeys', '1'), ('preset', 'factory/Concert'), ('presetDirty', '0')]
    params = params if params is not None else DEFAULTS
    a = ''.join(f' {k}="{v}"' for k, v in attrs)
    children = ''.join(f'<PARAM id="{i}" value="{v}"/>' for i, v in params)
    return f'<?xml version="1.0" encoding="UTF-8"?> <{root}{a}>{children}{extra}</{root}>'.encode()


def block(text, length=None, magic=0x21324356, tail=b'\0'):
    return struct.pack('<II', magic, len(text) if length is None else length) + text + tail


def write(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


states = {
    'default': block(xml()),
    'dirty-user-preset': block(xml(attrs=[('uiScale', '1.5'), ('showKeys', '0'),
                                          ('preset', 'user/Warm \u00e9vening'), ('presetDirty', '1')])),
    'odd-values': block(xml(attrs=[('uiScale', 'nan'), ('showKeys', 'yes')],
                            params=[('a4', '900'), ('glide', '-5'), ('sa', '2.6'), ('volume', 'inf'),
                                    ('thaat', '1e9'), ('tone', 'x'), ('air', '0.1'), ('air', '0.9')],
                            extra='<PARAM id="nothing" value="1"/><OTHER/>')),
    'lower-case-root': block(xml(root='vorlithesraj', params=DEFAULTS[:3])),
    'long-length-field': block(xml(params=DEFAULTS[:2]), length=100000),
    'trailing-private-data': block(xml(params=DEFAULTS[:2])) + b'\0' * 8 + b'JUCEPrivateData',
    'wrong-magic': block(xml(params=[]), magic=0x21324357),
}
for name, data in states.items():
    write('state', name, data)
    # The CLAP seeds carry one leading byte that shapes the host's stream.
    write('clap_state', name, bytes([0x05]) + data)
write('clap_state', 'failing-stream', bytes([0x80]) + states['default'])
write('clap_state', 'empty', bytes([0x00]))

presets = {
    'room.esrajpreset': '{\n "name": "  Warm  ",\n "category": "ROOM",\n "tags": ["soft", 3, "hall"],\n'
                        ' "description": "A long, open space.",\n "params": {\n  "reverb": 0.45,\n  "room": 0.9\n }\n}\n',
    'raga.esrajpreset': '{"name": "Yaman", "category": "Raga", "tags": [], "description": "",'
                        ' "params": {"thaat": 1, "glide": 200.0, "sa": 2.6, "breath": true, "unknown": 5,'
                        ' "volume": "12", "a4": null, "eq_low": 1e30}}',
    'rejected.esrajpreset': '{"name": " ", "category": "Room "}',
    'nested.esrajpreset': '{"name": "n", "category": "classic", "params": {"x": [[[{"y": [1]}]]]}}',
    'utf16.esrajpreset': '\ufeff{"name": "\u0938\u093e", "category": "Character", "params": {"tarab": 1.0}}',
}
for name, text in presets.items():
    data = text.encode('utf-16-le') if name.startswith('utf16') else text.encode()
    if name.startswith('utf16'):
        data = b'\xff\xfe' + text[1:].encode('utf-16-le')
    write('preset', name, data)

# MIDI programs: a config byte, then commands (see midi_fuzz.cpp): 0/1 stream
# message (position byte, then MIDI bytes), 2 raw event, 3 on-screen key,
# 4 parameter, 5 direct message, 6 reset, 7 render.
def stream(pos, *midi):
    return bytes([0, pos]) + bytes(midi)


phrase = (stream(0, 0x90, 62, 100) + stream(10, 0xB0, 1, 90) + bytes([7]) + stream(50, 0xE0, 0, 0x50)
          + stream(20, 0x64, 0x50) + bytes([7]) + stream(0, 0xD0, 64) + stream(99, 0x80, 62, 0) + bytes([7]))
write('midi', 'phrase-48k', bytes([0x0A]) + phrase)
write('midi', 'phrase-96k-mono', bytes([0x2B]) + phrase)
write('midi', 'keys-and-params', bytes([0x08]) + bytes([3, 20, 140, 3, 21, 0, 4, 10, 255, 4, 4, 0, 7, 6, 0, 7]))
write('midi', 'sysex-and-junk', bytes([0x3C]) + stream(200, 0xF0, 1, 2, 3, 0xF7) + bytes([2, 5, 3, 0x90, 0xFF, 0x80])
      + bytes([5, 0, 0x90]) + bytes([5, 2, 0xE0, 0x7F, 0x7F]) + stream(0, 0xB0, 123, 0) + bytes([7]))
