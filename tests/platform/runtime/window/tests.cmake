# Tests of the runtime's window area.
