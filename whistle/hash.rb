# The engine's additions to Hash.
module FWX
  # Filled by geometry.rb, which loads later.
  module Geometry
  end
end

class Hash
  # Every geometry instance method and collision native, with the Hash as
  # the first shape.
  include FWX::Geometry

  # TODO: the rest of the Hash extensions, with their issue.
  def clear!
    clear
  end

  # A new Hash, moved by dx and dy (a missing x or y counts as 0).
  def shift_rect(dx, dy)
    merge(x: (x || 0) + dx, y: (y || 0) + dy)
  end

  # The kind the outputs draw a Hash as: its own :primitive_marker, else
  # guessed from its keys.
  # TODO: the core-class extensions' issue may replace this least form.
  def primitive_marker
    return self[:primitive_marker] if key?(:primitive_marker)
    return :label if key?(:text)
    return :sprite if key?(:path)
    return :solid if key?(:x3)
    return :line if key?(:x2)

    nil
  end
end
