# Tests of the runtime's kernel area.
