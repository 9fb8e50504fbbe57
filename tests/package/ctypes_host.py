# SPDX-License-Identifier: MIT
"""The driver through Python's ctypes: loaded by path, one exchange with the
printer on COM1 (FPDRIVER_COM1 names it).

    python3 ctypes_host.py LIBRARY

Prints the reply text; exits 0 when the printer answered, 1 otherwise.
"""
import ctypes
import sys

ERR_LINK = 0x01000000 | 0x02000000 | 0x04000000  # checksum, NAK, time-out
CMD_GET_DATE_TIME = 62


class RetData(ctypes.Structure):
    _fields_ = [
        ("ItemCount", ctypes.c_int32),
        ("CmdCode", ctypes.c_int32),
        ("UserParam", ctypes.c_int32),
        ("ErrorWord", ctypes.c_uint32),
        ("CmdName", ctypes.c_char_p),
        ("SentData", ctypes.c_char_p),
        ("ReplyText", ctypes.c_char_p),
        ("Items", ctypes.c_char_p * 20),
        ("Status", ctypes.c_uint8 * 6),
    ]


ResultCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(RetData))


def main(path):
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        print(f"CDLL: {e}", file=sys.stderr)
        return 1
    lib.InitFPport.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.SendCmdCbk.argtypes = [ResultCallback, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p]
    results = []

    def on_result(r):
        results.append((r.contents.ErrorWord, r.contents.ReplyText or b""))

    callback = ResultCallback(on_result)  # kept alive for the call
    if lib.InitFPport(1, 19200) < 0:
        print("InitFPport(1) failed", file=sys.stderr)
        return 1
    sent = lib.SendCmdCbk(callback, 0, CMD_GET_DATE_TIME, b"")
    lib.CloseFPport()
    if sent != 0 or len(results) != 1:
        print(f"SendCmdCbk returned {sent}, {len(results)} results delivered", file=sys.stderr)
        return 1
    word, text = results[0]
    print(f"error=0x{word:08X} reply={text.decode('cp1251')}")
    return 1 if word & ERR_LINK else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
