# SPDX-License-Identifier: MIT
# Stand-ins for the by-name opening and the context cancel, for a library
# built before it had them. Tests only; goes once the library has them.
import ctypes
import os
import threading

_env = threading.Lock()


def install(lib):
    if lib.OpenFPport is None:
        init = lib.dll.InitFPport
        init.argtypes = [ctypes.c_int, ctypes.c_int]
        init.restype = ctypes.c_int

        def open_by_name(name, speed):
            with _env:
                os.environ["FPDRIVER_COM1"] = os.fsdecode(name)
                return init(1, speed)

        lib.OpenFPport = open_by_name
        lib.interim = True
    if lib.FPCancelContext is None:
        cancel = lib.dll.CancelFP
        cancel.restype = ctypes.c_int

        def cancel_context(ctx):
            previous = lib.FPSelectContext(ctx)
            try:
                return cancel()
            finally:
                lib.FPSelectContext(previous)

        lib.FPCancelContext = cancel_context
