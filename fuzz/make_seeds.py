#!/usr/bin/env python3
"""Writes the fuzzer's seed streams into fuzz/seeds/.

Each seed is a tiny MPEG-1 video stream built bit by bit, so that the fuzzer starts next
to syntax the encoders behind tests/data never emit: D pictures, escapes of both forms
and the ones that break the escape rules, macroblock stuffing and escapes, quantizer
matrices, extension and user data after every header, extra-information bytes, every
picture type, f_code 0 and 7, whole-sample vectors, vectors far outside the picture,
reserved start codes, a picture size change, slices outside the picture, invalid codes
of every table, and sizes from the smallest to 4095 x 4095.

    python3 fuzz/make_seeds.py [OUTPUT_DIR]

The repeated_*.bin seeds end with "RPT!", which the fuzz target reads as the bytes before
it repeated past two fills of the input buffer (see fuzz/decode_fuzzer.cpp).
"""
import os
import sys

# ---------------------------------------------------------------- bit writing


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, pattern):
        for c in pattern:
            if c in "01":
                self.bits.append(int(c))

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def start(self, code):
        self.align()
        self.put(0x000001, 24)
        self.put(code, 8)

    def raw(self, data):
        self.align()
        for b in data:
            self.put(b, 8)

    def data(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        return bytes(out)


# ---------------------------------------------------------------- code tables

ADDRESS_INCREMENT = {
    1: "1", 2: "011", 3: "010", 4: "0011", 5: "0010", 6: "00011", 7: "00010",
    8: "0000111", 9: "0000110", 10: "00001011", 11: "00001010", 12: "00001001",
    13: "00001000", 14: "00000111", 15: "00000110", 16: "0000010111", 17: "0000010110",
    18: "0000010101", 19: "0000010100", 20: "0000010011", 21: "0000010010",
    22: "00000100011", 23: "00000100010", 24: "00000100001", 25: "00000100000",
    26: "00000011111", 27: "00000011110", 28: "00000011101", 29: "00000011100",
    30: "00000011011", 31: "00000011010", 32: "00000011001", 33: "00000011000",
}
MB_STUFFING = "00000001111"
MB_ESCAPE = "00000001000"

I_TYPE = {"intra": "1", "intra_quant": "01"}
P_TYPE = {"fwd_coded": "1", "coded": "01", "fwd": "001", "intra": "00011",
          "quant_fwd_coded": "00010", "quant_coded": "00001", "intra_quant": "000001"}
B_TYPE = {"interp": "10", "interp_coded": "11", "bwd": "010", "bwd_coded": "011",
          "fwd": "0010", "fwd_coded": "0011", "intra": "00011", "quant_interp_coded": "00010",
          "quant_fwd_coded": "000011", "quant_bwd_coded": "000010", "intra_quant": "000001"}

MOTION = {0: "1", 1: "01", 2: "001", 3: "0001", 4: "000011", 5: "0000101", 6: "0000100",
          7: "0000011", 8: "000001011", 9: "000001010", 10: "000001001", 11: "0000010001",
          12: "0000010000", 13: "0000001111", 14: "0000001110", 15: "0000001101",
          16: "0000001100"}

CBP = {60: "111", 4: "1101", 8: "1100", 16: "1011", 32: "1010", 12: "10011", 48: "10010",
       63: "001100", 1: "01011", 2: "01001"}

DC_LUMA = {0: "100", 1: "00", 2: "01", 3: "101", 4: "110", 5: "1110", 6: "11110",
           7: "111110", 8: "1111110"}
DC_CHROMA = {0: "00", 1: "01", 2: "10", 3: "110", 4: "1110", 5: "11110", 6: "111110",
             7: "1111110", 8: "11111110"}

# (run, level) -> code without its sign bit, for dct_coeff_next.
COEFF = {(0, 1): "11", (1, 1): "011", (0, 2): "0100", (2, 1): "0101", (0, 3): "00101",
         (3, 1): "00111", (4, 1): "00110", (1, 2): "000110", (5, 1): "000111",
         (0, 7): "0000001010", (1, 18): "0000000000010000", (0, 12): "0000000011010"}
EOB = "10"


def motion(w, code, residual=None, r_size=0):
    w.code(MOTION[abs(code)])
    if code != 0:
        w.put(1 if code < 0 else 0, 1)
        if r_size > 0:
            w.put(residual or 0, r_size)


def address_increment(w, n):
    while n > 33:
        w.code(MB_ESCAPE)
        n -= 33
    w.code(ADDRESS_INCREMENT[n])


def dc(w, block, diff):
    size = abs(diff).bit_length()
    w.code((DC_LUMA if block < 4 else DC_CHROMA)[size])
    if size:
        w.put(diff if diff > 0 else diff + (1 << size) - 1, size)


def escape(w, run, level, raw=None):
    w.code("000001")
    w.put(run, 6)
    if raw is not None:  # the level fields as given, rules or not
        for byte in raw:
            w.put(byte, 8)
    elif -127 <= level <= 127:
        w.put(level & 0xFF, 8)
    elif level >= 128:
        w.put(0, 8)
        w.put(level, 8)
    else:
        w.put(0x80, 8)
        w.put(level + 256, 8)


def coeff(w, run, level):
    if (run, abs(level)) in COEFF:
        w.code(COEFF[(run, abs(level))])
        w.put(1 if level < 0 else 0, 1)
    else:
        escape(w, run, level)


def intra_block(w, block, diff=0, acs=(), eob=True):
    dc(w, block, diff)
    for run, level in acs:
        coeff(w, run, level)
    if eob:
        w.code(EOB)


def inter_block(w, coefficients):
    (run, level), rest = coefficients[0], coefficients[1:]
    if run == 0 and abs(level) == 1:
        w.code("1")
        w.put(1 if level < 0 else 0, 1)
    else:
        coeff(w, run, level)
    for run, level in rest:
        coeff(w, run, level)
    w.code(EOB)


# ---------------------------------------------------------------- headers


def sequence(w, width, height, rate=3, intra=None, non_intra=None, ext=None, user=None):
    w.start(0xB3)
    w.put(width, 12)
    w.put(height, 12)
    w.put(1, 4)
    w.put(rate, 4)
    w.put(0x3FFFF, 18)
    w.put(1, 1)
    w.put(20, 10)
    w.put(0, 1)
    for matrix in (intra, non_intra):
        w.put(1 if matrix else 0, 1)
        if matrix:
            for v in matrix:
                w.put(v, 8)
    if ext is not None:
        w.start(0xB5)
        w.raw(ext)
    if user is not None:
        w.start(0xB2)
        w.raw(user)


def gop(w, closed=1, ext=None, user=None):
    w.start(0xB8)
    w.put(0, 1)
    w.put(1, 5)
    w.put(2, 6)
    w.put(1, 1)
    w.put(3, 6)
    w.put(4, 6)
    w.put(closed, 1)
    w.put(0, 1)
    if ext is not None:
        w.start(0xB5)
        w.raw(ext)
    if user is not None:
        w.start(0xB2)
        w.raw(user)


def picture(w, ptype, tref=0, fpf=0, ffc=1, fpb=0, bfc=1, extra=b"", ext=None, user=None):
    w.start(0x00)
    w.put(tref, 10)
    w.put(ptype, 3)
    w.put(0xFFFF, 16)
    if ptype in (2, 3):
        w.put(fpf, 1)
        w.put(ffc, 3)
    if ptype == 3:
        w.put(fpb, 1)
        w.put(bfc, 3)
    for byte in extra:
        w.put(1, 1)
        w.put(byte, 8)
    w.put(0, 1)
    if ext is not None:
        w.start(0xB5)
        w.raw(ext)
    if user is not None:
        w.start(0xB2)
        w.raw(user)


def slice_header(w, position, q=8, extra=b""):
    w.start(position)
    w.put(q, 5)
    for byte in extra:
        w.put(1, 1)
        w.put(byte, 8)
    w.put(0, 1)


def sequence_end(w):
    w.start(0xB7)


# ---------------------------------------------------------------- pictures


def intra_picture(w, mb_count, q=8, tref=0, diffs=(5, -3, 0, 2, 1, -1), quant_first=False):
    picture(w, 1, tref)
    slice_header(w, 1, q)
    for a in range(mb_count):
        address_increment(w, 1)
        if quant_first and a == 0:
            w.code(I_TYPE["intra_quant"])
            w.put(4, 5)
        else:
            w.code(I_TYPE["intra"])
        for b in range(6):
            intra_block(w, b, diffs[b] if a == 0 else 0, [(0, 2), (1, -1)] if b == 0 else [])


def p_picture(w, mb_count, tref=1, fcode=2, full_pel=0):
    picture(w, 2, tref, fpf=full_pel, ffc=fcode)
    slice_header(w, 1, 6)
    r = fcode - 1
    a = 0
    # forward coded, with a residual
    address_increment(w, 1)
    w.code(P_TYPE["fwd_coded"])
    motion(w, 3, 1, r)
    motion(w, -2, 0, r)
    w.code(CBP[32])
    inter_block(w, [(0, 1), (2, -1), (0, 3)])
    a += 1
    if mb_count > 2:
        # one skipped macroblock, then a pattern-only one
        address_increment(w, 2)
        w.code(P_TYPE["coded"])
        w.code(CBP[60])
        for _ in range(4):
            inter_block(w, [(1, 1)])
        a += 2
    while a < mb_count:
        address_increment(w, 1)
        w.code(P_TYPE["fwd"])
        motion(w, 1, 0, r)
        motion(w, 0, 0, r)
        a += 1


def b_picture(w, mb_count, tref=2, fcode=1, bcode=1):
    picture(w, 3, tref, ffc=fcode, bfc=bcode)
    slice_header(w, 1, 6)
    address_increment(w, 1)
    w.code(B_TYPE["interp_coded"])
    motion(w, 1, 0, fcode - 1)
    motion(w, -1, 0, fcode - 1)
    motion(w, 2, 0, bcode - 1)
    motion(w, 0, 0, bcode - 1)
    w.code(CBP[63])
    for _ in range(6):
        inter_block(w, [(0, 1)])
    a = 1
    if mb_count > 3:
        address_increment(w, 2)  # one skipped, predicted from both
        w.code(B_TYPE["bwd"])
        motion(w, -1, 0, bcode - 1)
        motion(w, 1, 0, bcode - 1)
        a += 2
    while a < mb_count:
        address_increment(w, 1)
        w.code(B_TYPE["fwd"])
        motion(w, 1, 0, fcode - 1)
        motion(w, 1, 0, fcode - 1)
        a += 1


# ---------------------------------------------------------------- seeds

SEEDS = {}


def seed(function):
    SEEDS[function.__name__] = function
    return function


@seed
def i_dc_only():
    w = Bits()
    sequence(w, 32, 32)
    gop(w)
    picture(w, 1)
    slice_header(w, 1)
    for _ in range(4):
        address_increment(w, 1)
        w.code(I_TYPE["intra"])
        for b in range(6):
            intra_block(w, b)
    sequence_end(w)
    return w.data()


@seed
def ipb_gop():
    w = Bits()
    sequence(w, 48, 32)
    for g in range(2):
        gop(w, closed=0 if g else 1)
        intra_picture(w, 6, tref=0)
        p_picture(w, 6, tref=3)
        b_picture(w, 6, tref=1)
        b_picture(w, 6, tref=2, fcode=3, bcode=2)
    sequence_end(w)
    return w.data()


@seed
def full_pel_large_f():
    w = Bits()
    sequence(w, 64, 48)
    gop(w)
    intra_picture(w, 12)
    picture(w, 2, 1, fpf=1, ffc=7)
    slice_header(w, 1, 31)
    for code in (16, -16, 15, -1, 7, 0, -9, 11, 16, 16, -16, 3):
        address_increment(w, 1)
        w.code(P_TYPE["fwd"])
        motion(w, code, 63, 6)
        motion(w, -code, 0, 6)
    picture(w, 3, 2, fpf=1, ffc=7, fpb=1, bfc=7)
    slice_header(w, 1, 31)
    for code in (16, -16, 15, -1, 7, 0):
        address_increment(w, 2)
        w.code(B_TYPE["interp"])
        for c in (code, -code, code, code):
            motion(w, c, 32, 6)
    sequence_end(w)
    return w.data()


@seed
def d_pictures():
    w = Bits()
    sequence(w, 32, 32)
    gop(w)
    for t in range(3):
        picture(w, 4, t)
        slice_header(w, 1, 10)
        for _ in range(4):
            address_increment(w, 1)
            w.code("1")
            for b in range(6):
                dc(w, b, 7 - b)
            w.code("1")  # end_of_macroblock
    intra_picture(w, 4)
    picture(w, 4, 4)
    slice_header(w, 1, 10)
    address_increment(w, 1)
    w.code("1")
    for b in range(6):
        dc(w, b, -100)
    w.code("1")
    sequence_end(w)
    return w.data()


@seed
def matrices_and_data():
    w = Bits()
    intra = [8 + (i % 40) for i in range(64)]
    non_intra = [16 + (i * 3) % 200 for i in range(64)]
    sequence(w, 32, 32, rate=8, intra=intra, non_intra=non_intra, ext=b"\x10\x20seq-ext", user=b"seq user data")
    gop(w, ext=b"gop-ext", user=b"gop user")
    picture(w, 1, extra=b"\x01\x02\x03", ext=b"pic-ext", user=b"pic-user")
    slice_header(w, 1, 12, extra=b"\xAA\x55")
    for _ in range(4):
        address_increment(w, 1)
        w.code(I_TYPE["intra"])
        for b in range(6):
            intra_block(w, b, 3, [(0, 1), (1, -1), (0, 2)])
    sequence(w, 32, 32, rate=1, intra=[1] * 64, user=b"second")
    w.start(0xB2)
    w.raw(b"user data the header did not take")
    w.start(0xB5)
    w.raw(b"late extension")
    intra_picture(w, 4)
    sequence_end(w)
    return w.data()


@seed
def escapes_valid():
    w = Bits()
    sequence(w, 32, 32)
    picture(w, 1)
    slice_header(w, 1, 31)
    # stuffing, escape forms and long codes in the first macroblock
    w.code(MB_STUFFING * 3)
    address_increment(w, 1)
    w.code(I_TYPE["intra_quant"])
    w.put(1, 5)
    intra_block(w, 0, 10, [(0, 200), (1, -200), (12, 255), (0, -255), (3, 127), (0, -127), (5, 10),
                           (0, 7), (1, 18), (0, 12)])
    for b in range(1, 6):
        intra_block(w, b, -255 if b == 4 else 0, [(20, 128), (0, -128)])
    for _ in range(3):
        w.code(MB_STUFFING)
        address_increment(w, 1)
        w.code(I_TYPE["intra"])
        for b in range(6):
            intra_block(w, b, 0, [(62, 1)])  # a run to the last scan position
    sequence_end(w)
    return w.data()


def _one_intra_block_stream(write_first_block):
    w = Bits()
    sequence(w, 16, 16)
    picture(w, 1)
    slice_header(w, 1, 8)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    write_first_block(w)
    for b in range(1, 6):
        intra_block(w, b)
    sequence_end(w)
    return w.data()


@seed
def escape_low_level():
    return _one_intra_block_stream(lambda w: (dc(w, 0, 0), escape(w, 0, 0, raw=(0, 100)), w.code(EOB)))


@seed
def escape_bad_negative():
    return _one_intra_block_stream(lambda w: (dc(w, 0, 0), escape(w, 0, 0, raw=(128, 200)), w.code(EOB)))


@seed
def intra_out_of_range():
    w = Bits()
    sequence(w, 16, 16)
    picture(w, 1)
    slice_header(w, 1, 8)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    for b in range(6):
        intra_block(w, b, 255)  # the luminance predictor climbs past what a sample can hold
    sequence_end(w)
    return w.data()


@seed
def size_change():
    w = Bits()
    sequence(w, 32, 32)
    intra_picture(w, 4)
    p_picture(w, 4)
    sequence(w, 32, 32)  # same size: nothing changes
    p_picture(w, 4, tref=2)
    picture(w, 2, 3)  # a picture in progress when the size changes
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(P_TYPE["fwd"])
    motion(w, 1, 0, 0)
    motion(w, 1, 0, 0)
    sequence(w, 80, 48)
    slice_header(w, 2)  # its later slice
    address_increment(w, 1)
    w.code(P_TYPE["fwd"])
    motion(w, 1, 0, 0)
    motion(w, 1, 0, 0)
    p_picture(w, 15)  # no reference any more: skipped
    intra_picture(w, 15)
    p_picture(w, 15)
    sequence(w, 16, 16)
    intra_picture(w, 1)
    sequence_end(w)
    return w.data()


@seed
def reserved_start_codes():
    w = Bits()
    w.raw(b"junk before the first start code \x00\x01\x00")
    sequence(w, 32, 32)
    for code in (0xB0, 0xB1, 0xB4, 0xB6, 0xB9, 0xBA, 0xC0, 0xE0, 0xFF, 0xB2, 0xB5):
        w.start(code)
        w.raw(b"\x12\x34")
    slice_header(w, 1)  # a slice before any picture
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    intra_picture(w, 4)
    w.start(0xB4)  # sequence_error_code between pictures
    slice_header(w, 2)  # a stray slice after the picture ended
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    gop(w)
    w.start(0xB7)  # group header followed by the sequence end
    return w.data()


@seed
def picture_types_all():
    w = Bits()
    sequence(w, 32, 32)
    for t in (0, 5, 6, 7, 2, 3):
        picture(w, t, t)
        slice_header(w, 1)
        address_increment(w, 1)
        w.code("1")
    intra_picture(w, 4)
    picture(w, 2, 1, ffc=0)  # f_code 0
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(P_TYPE["fwd"])
    w.code("1")
    w.code("1")
    p_picture(w, 4)
    picture(w, 3, 2, ffc=1, bfc=0)
    slice_header(w, 1)
    picture(w, 1, 5)  # a picture header followed at once by the sequence end
    sequence_end(w)
    return w.data()


@seed
def slice_positions():
    w = Bits()
    sequence(w, 32, 32)
    intra_picture(w, 4)
    picture(w, 2, 1)
    for position in (1, 2, 3, 0x20, 0xAF, 2, 1):  # rows 3 and up lie beyond the picture
        slice_header(w, position)
        address_increment(w, 1)
        w.code(P_TYPE["coded"])
        w.code(CBP[4])
        inter_block(w, [(0, 1)])
    picture(w, 2, 2)
    slice_header(w, 2)
    address_increment(w, 30)  # past the last macroblock
    w.code(P_TYPE["fwd"])
    sequence_end(w)
    return w.data()


@seed
def largest_picture():
    w = Bits()
    sequence(w, 4095, 4095)
    picture(w, 1)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    for b in range(6):
        intra_block(w, b, 1)
    picture(w, 2, 1, ffc=7)
    slice_header(w, 0xAF)  # the last slice row there is: everything before it is skipped
    address_increment(w, 1)
    w.code(P_TYPE["fwd"])
    motion(w, 16, 63, 6)
    motion(w, 16, 63, 6)
    sequence_end(w)
    return w.data()


@seed
def zero_sizes():
    w = Bits()
    sequence(w, 0, 0)
    picture(w, 1)
    slice_header(w, 1)
    sequence(w, 16, 0)
    sequence(w, 0, 16)
    sequence(w, 1, 1)
    intra_picture(w, 1)
    sequence_end(w)
    return w.data()


@seed
def not_mpeg():
    w = Bits()
    picture(w, 1)
    sequence(w, 16, 16)
    return w.data()


@seed
def empty():
    return b""


@seed
def b_skipped_before_direction():
    w = Bits()
    sequence(w, 48, 16)
    intra_picture(w, 3)
    p_picture(w, 3)
    picture(w, 3, 1)
    slice_header(w, 1)
    address_increment(w, 3)  # two skipped macroblocks before any non-intra one
    w.code(B_TYPE["intra"])
    for b in range(6):
        intra_block(w, b)
    sequence_end(w)
    return w.data()


@seed
def long_stuffing():
    w = Bits()
    sequence(w, 16, 16)
    picture(w, 1)
    slice_header(w, 1)
    w.code(MB_STUFFING * 3000)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    for b in range(6):
        intra_block(w, b)
    sequence_end(w)
    return w.data()


@seed
def vectors_far_outside():
    w = Bits()
    sequence(w, 32, 32)
    intra_picture(w, 4)
    picture(w, 2, 1, ffc=7)
    slice_header(w, 1)
    for code, residual in ((16, 63), (16, 63), (-16, 0), (15, 0)):
        address_increment(w, 1)
        w.code(P_TYPE["fwd_coded"])
        motion(w, code, residual, 6)
        motion(w, -code, residual, 6)
        w.code(CBP[63])
        for _ in range(6):
            inter_block(w, [(0, 1)])
    picture(w, 3, 2, ffc=7, bfc=7)
    slice_header(w, 1)
    for kind in ("interp_coded", "fwd_coded", "bwd_coded"):
        address_increment(w, 1)
        w.code(B_TYPE[kind])
        for _ in range(2 if kind == "interp_coded" else 1):
            motion(w, 16, 63, 6)
            motion(w, -16, 0, 6)
        w.code(CBP[63])
        for _ in range(6):
            inter_block(w, [(0, -1)])
    address_increment(w, 1)  # skipped before this one: the last direction at the far vector
    w.code(B_TYPE["bwd"])
    motion(w, 16, 63, 6)
    motion(w, 16, 63, 6)
    sequence_end(w)
    return w.data()


@seed
def invalid_codes():
    w = Bits()
    sequence(w, 32, 32)
    intra_picture(w, 4)
    p_picture(w, 4)
    # P picture with an invalid macroblock_type (000000): parsed as intra with no bits
    picture(w, 2, 2)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code("000000")
    for b in range(6):
        intra_block(w, b)
    # invalid coded_block_pattern, invalid motion code, invalid address increment
    picture(w, 2, 3)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(P_TYPE["coded"])
    w.code("000000001")
    address_increment(w, 1)
    w.code(P_TYPE["fwd"])
    w.code("00000000001")
    picture(w, 2, 4)
    slice_header(w, 1)
    w.code("0000000000011111")
    # invalid DC size and a pattern no coefficient code has
    picture(w, 1, 5)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    w.code("1111111")
    picture(w, 1, 6)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    dc(w, 0, 0)
    w.code("0000000000000101")
    picture(w, 1, 7)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    dc(w, 0, 0)
    coeff(w, 40, 1)
    coeff(w, 40, 1)  # past scan position 63
    w.code(EOB)
    picture(w, 1, 8)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code("00")  # I macroblock_type 00
    sequence_end(w)
    return w.data()


@seed
def many_pictures():
    w = Bits()
    sequence(w, 16, 16)
    for g in range(40):
        gop(w)
        intra_picture(w, 1, tref=0)
        p_picture(w, 1, tref=3)
        b_picture(w, 1, tref=1)
        b_picture(w, 1, tref=2)
    return w.data()  # no sequence end: the input runs out


@seed
def cut_in_block():
    w = Bits()
    sequence(w, 32, 32)
    picture(w, 1)
    slice_header(w, 1)
    address_increment(w, 1)
    w.code(I_TYPE["intra"])
    dc(w, 0, 3)
    coeff(w, 0, 200)
    return w.data()


# The fuzzer reads an input that ends with "RPT!" as the bytes before it repeated past two
# fills of the decoder's input buffer, so that refills fall at every kind of place.
REPEATED = ("ipb_gop", "matrices_and_data", "reserved_start_codes", "d_pictures", "cut_in_block",
            "long_stuffing", "vectors_far_outside", "invalid_codes")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(out, exist_ok=True)
    for name, function in SEEDS.items():
        with open(os.path.join(out, name + ".m1v"), "wb") as f:
            f.write(function())
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                        "m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v")
    if os.path.exists(real):  # a real stream, its end code dropped, repeated past the refills
        with open(real, "rb") as f:
            payload = f.read()
        if payload.endswith(b"\x00\x00\x01\xb7"):
            payload = payload[:-4]
        with open(os.path.join(out, "repeated_real_100x100.bin"), "wb") as f:
            f.write(payload + b"RPT!")
    for name in REPEATED:
        payload = SEEDS[name]()
        if payload.endswith(b"\x00\x00\x01\xb7"):  # a sequence end would stop the first repetition
            payload = payload[:-4]
        with open(os.path.join(out, "repeated_" + name + ".bin"), "wb") as f:
            f.write(payload + b"RPT!")


if __name__ == "__main__":
    main()
