# Tests of the runtime's timer area.
