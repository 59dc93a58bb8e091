"""The exceptions of the kst package."""


class KstError(RuntimeError):
    """A call into the synthesizer, its graph or the settings store failed.

    ``str(error)`` names what failed and why; ``hresult`` is the COM result code of the failed
    call as an unsigned 32-bit number (``hex(error.hresult)`` gives the familiar
    ``0x80070057`` form; 0x80004005, E_FAIL, when the failure had no code of its own).
    """

    def __init__(self, message, hresult=0x80004005):
        super().__init__(message)
        self.hresult = hresult

    def __reduce__(self):
        return (type(self), (str(self), self.hresult))


class KstValueError(KstError, ValueError):
    """The synthesizer refuses a value given to it (the message names the property or argument).

    Both a :class:`KstError` (with the filter's ``hresult``) and a :class:`ValueError`.
    """


class RecordingError(KstError):
    """A recording cannot be read: missing parts, a truncated, corrupt or foreign file.

    The message names the file and what is wrong with it.
    """
