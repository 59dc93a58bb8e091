# Tests of the runtime's graph area.
