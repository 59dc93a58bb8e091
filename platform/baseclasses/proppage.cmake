# Property page base class.
