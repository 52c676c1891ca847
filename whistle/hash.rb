# The engine's additions to Hash.
class Hash
  # TODO: the rest of the Hash extensions, with their issue.
  def clear!
    clear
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
