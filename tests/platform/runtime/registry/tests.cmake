# Tests of the runtime's registry area.
