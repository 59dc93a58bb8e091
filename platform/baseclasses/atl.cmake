# COM helper classes: counted strings, BSTR holder, smart pointer, connection points.
