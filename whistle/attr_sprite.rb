# Attribute mixins with which a game class declares its instances as
# primitives that keep their attributes in instance variables.
# TODO: the attribute readers and writers and the primitive marker.
module AttrSprite
end
