# Numbers in game terms. Simulation thread only.
# TODO: the rest of the Numeric, Integer and Float extensions (ticks,
# frames, random values, easing, layout, deprecations), with their issue;
# these are the ones the geometry functions use.
class Numeric
  def half
    self / 2.0
  end

  def fdiv(n)
    self / n.to_f
  end

  def to_radians
    self * Math::PI.fdiv(180)
  end

  def to_degrees
    self / Math::PI.fdiv(180)
  end

  alias to_radians_from_degrees to_radians
  alias to_r to_radians
  alias to_degrees_from_radians to_degrees
  alias to_d to_degrees

  def shift_left(i)
    self + i * -1
  rescue Exception => e
    __numeric_reraise__(e, :shift_left, i)
  end

  def shift_down(i)
    self + i * -1
  rescue Exception => e
    __numeric_reraise__(e, :shift_down, i)
  end

  # raise_immediately comes with the Object extensions; until they load
  # the exception goes on as it is.
  def __numeric_reraise__(e, name, *args)
    raise e unless respond_to?(:raise_immediately, true)

    raise_immediately(e, name, *args)
  end
end

class Integer
  def sign
    return 1 if self > 0
    return -1 if self < 0

    0
  end
end

class Float
  # NaN counts as 0.
  def sign
    return 1 if self > 0
    return -1 if self < 0

    0
  end

  def replace_infinity(scalar)
    return self if !scalar || finite?
    return -scalar if self < 0
    return scalar if self > 0

    self
  end
end
