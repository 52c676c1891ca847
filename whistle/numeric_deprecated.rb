# Names that numbers no longer answer: each raises the text that shows
# how to convert the call. Included by Numeric, so a class of its own
# (Integer#pos?) wins over these. Simulation thread only.
module NumericDeprecated
  EASING_SAMPLE_NOTE = "For more usages, checkout the the easing sample app\n" \
                       'located at samples/13_easing_functions.'

  # Any arguments: the call is to be converted, not checked.
  def perc_to_zero(*_args)
    __raise_numeric_deprecated__(:perc_to_zero,
                                 'state.tick_count.perc_to_zero(start_time, duration)',
                                 'start_time.ease(duration, :flip)',
                                 EASING_SAMPLE_NOTE)
  end

  def perc_to_one(*_args)
    __raise_numeric_deprecated__(:perc_to_one,
                                 'state.tick_count.perc_to_one(start_time, duration)',
                                 'start_time.ease(duration)',
                                 EASING_SAMPLE_NOTE)
  end

  def pos?(*_args)
    __raise_numeric_deprecated__(:pos?, '1.pos?', '1.positive?')
  end

  def neg?(*_args)
    __raise_numeric_deprecated__(:neg?, '1.neg?', '1.negative?')
  end

  def gt(*_args)
    __raise_numeric_deprecated__(:gt, '1.gt 2', '1 > 2')
  end

  def gte(*_args)
    __raise_numeric_deprecated__(:gte, '1.gte 2', '1 > 2')
  end

  def lt(*_args)
    __raise_numeric_deprecated__(:lt, '1.lt 2', '1 > 2')
  end

  def lte(*_args)
    __raise_numeric_deprecated__(:lte, '1.lte 2', '1 <= 2')
  end

  def above?(*_args)
    __raise_numeric_deprecated__(:above?, '1.above? 2', '1 > 2')
  end

  def right_of?(*_args)
    __raise_numeric_deprecated__(:right_of?, '1.right_of? 2', '1 > 2')
  end

  def below?(*_args)
    __raise_numeric_deprecated__(:below?, '1.below? 2', '1 < 2')
  end

  def left_of?(*_args)
    __raise_numeric_deprecated__(:left_of?, '1.left_of? 2', '1 < 2')
  end

  private

  def __raise_numeric_deprecated__(name, from, to, note = nil)
    text = "* ERROR:\n" \
           "Numeric##{name} has been deprecated.\n" \
           "You'll want to convert your code:\n" \
           "\n" \
           "From:\n" \
           "\n" \
           "#{from}\n" \
           "\n" \
           "To:\n" \
           "\n" \
           "#{to}\n" \
           "\n"
    text += "#{note}\n" if note
    raise text
  end
end
