# Nil punning: a nil (or false) read from an open entity answers the next
# call made on it for a while instead of failing, so a game can read a
# property of args.state before it sets a default. Warnings come on the 4th
# suppressed call, an error on the 6th. The runtime's switches turn it off
# and on between ticks. Runs on the simulation thread.

ARRAY_WHITELIST = [:map, :flat_map, :map_with_index].freeze unless Object.const_defined?(:ARRAY_WHITELIST)

# Where a call handed back by nil punning ends up, so the error describes a
# missing method on nil.
class NIL
end

module NilClassFalseClass
  TRACE_HELP = 'To track method invocations on ~nil~, add $fwx.trace_nil_punning! in =main.rb=.'
  OPERATOR_NAMES = [:*, :-, :/, :+].freeze
  UNCOUNTED_NAMES = [:[], :[]=].freeze

  # What the armed pair of NilClass (and of FalseClass) sees: whether it is
  # armed, the entity's attribute Hash, the property name and the count
  # Hash of the last arming, whether the pair is defined on the class, and
  # the global tick of the arming.
  STATE_ARMED = 0
  STATE_HASH = 1
  STATE_NAME = 2
  STATE_COUNTER = 3
  STATE_HANDLER = 4
  STATE_CHECK = 5
  STATE_TICK = 6
  # Kept when this file loads again: the defined pair holds these Arrays.
  NIL_STATE = [false, nil, nil, nil, false, false] unless const_defined?(:NIL_STATE)
  FALSE_STATE = [false, nil, nil, nil, false, false] unless const_defined?(:FALSE_STATE)

  def feels_like_an_array?(name, args)
    (name == :at && args.length == 1) || ARRAY_WHITELIST.include?(name)
  end

  def feels_like_a_hash?(name, args)
    name == :fetch && args.length == 1 ? true : nil
  end

  def serialize
    'nil'
  end

  # Unarmed: a warning at most once every 60 calls.
  def __check_thrash__!(m, _args)
    $check_thrash_help_message_debounce ||= 0
    if $check_thrash_help_message_debounce > 0
      $check_thrash_help_message_debounce -= 1
      return nil
    end
    $check_thrash_help_message_debounce = 60
    location = caller.first.to_s
    stack = caller.map { |line| "** #{line}" }.join("\n")
    NilClassFalseClass.__log__("* WARNING: Method invocation on a nil value detected.\n" \
        "The method ~#{m}~ was invoked on ~nil~ at #{location} and was suppressed.\n#{stack}\n" \
        "** Additional Help\n" \
        "- Add ~$fwx.trace_nil_punning!~ to =main.rb= to see where nil values are created.\n" \
        "- Add ~$fwx.disable_nil_punning!~ to =main.rb= (outside of ~tick~) to raise at once instead.")
    nil
  end

  # Arming runs on every nil read of an open entity, so the armed pair is
  # defined once per class and each arming only swaps what it sees.
  def assign_method_missing(hash, name, thrash_counter)
    $nil_class_method_missing_assigned = true
    state = nil? ? NilClassFalseClass::NIL_STATE : NilClassFalseClass::FALSE_STATE
    state[STATE_HASH] = hash
    state[STATE_NAME] = name
    state[STATE_COUNTER] = thrash_counter
    state[STATE_TICK] = Kernel.global_tick_count
    state[STATE_ARMED] = true
    NilClassFalseClass.__install__(self.class, state) unless state[STATE_HANDLER] && state[STATE_CHECK]
    nil
  end

  # Disarmed, every call goes to NIL.method_missing, so the error describes
  # a missing method on nil. The check keeps what the last arming saw.
  def unassign_method_missing
    return nil unless $nil_class_method_missing_assigned

    state = nil? ? NilClassFalseClass::NIL_STATE : NilClassFalseClass::FALSE_STATE
    state[STATE_ARMED] = false
    NilClassFalseClass.__install_handler__(self.class, state) unless state[STATE_HANDLER]
    $nil_class_method_missing_assigned = false
    false
  end

  def self.__install__(klass, state)
    __install_handler__(klass, state) unless state[STATE_HANDLER]
    return if state[STATE_CHECK]

    state[STATE_CHECK] = true
    klass.send(:define_method, :__check_thrash__!) do |m, args|
      NilClassFalseClass.__armed_check__(self, state[STATE_HASH], state[STATE_NAME], state[STATE_COUNTER], m,
                                         args)
    end
  end

  def self.__install_handler__(klass, state)
    state[STATE_HANDLER] = true
    klass.send(:define_method, :method_missing) do |m, *args, &block|
      if state[STATE_ARMED] && NilClassFalseClass.__armed_for__?(state)
        NilClassFalseClass.__armed_call__(self, state[STATE_HASH], state[STATE_NAME], state[STATE_COUNTER], m,
                                          args, block)
      else
        # Armed by an earlier read: this nil is any other nil.
        NilClassFalseClass.__disarm__(state) if state[STATE_ARMED]
        NIL.method_missing(m, *args)
      end
    end
  end

  # The switches remove the check defined on the class; the next arming
  # defines it again.
  def self.__check_removed__!
    NIL_STATE[STATE_CHECK] = false
    FALSE_STATE[STATE_CHECK] = false
  end

  # The interpreter's remove_method leaves the method cache as it was, so a
  # removed method would still be found; defining a method empties it.
  def self.__flush_method_cache__
    NilClass.send(:define_method, :__method_cache_flush__) {}
    NilClass.send(:remove_method, :__method_cache_flush__)
  end

  # An arming holds for the read that made it only: the property it read is
  # still nil (or false) and the tick is the same. A property given a value
  # since (`args.state.x ||= -5`), or a nil met on a later tick or at the
  # console, is not that read's.
  def self.__armed_for__?(state)
    current = state[STATE_HASH][state[STATE_NAME]]
    (current.nil? || current == false) && state[STATE_TICK] == Kernel.global_tick_count
  end

  def self.__disarm__(state)
    state[STATE_ARMED] = false
    $nil_class_method_missing_assigned = false unless NIL_STATE[STATE_ARMED] || FALSE_STATE[STATE_ARMED]
    nil
  end

  # Every nil (and false) armed now goes back to failing as nil.
  def self.__disarm_all__
    __disarm__(NIL_STATE)
    __disarm__(FALSE_STATE)
  end

  def unassign_method_missing_and_raise(error)
    unassign_method_missing
    raise error
  end

  # Straight to the engine log, as written.
  def self.__log__(text)
    $fwx ? $fwx.log_info(text) : log(text)
  end

  def self.__stack__(prefix)
    caller.map { |line| "#{prefix}#{line}" }.join("\n")
  end

  def self.__armed_call__(value, hash, name, thrash_counter, m, args, block)
    if args.length > 2 || block || OPERATOR_NAMES.include?(m)
      if thrash_counter[m] == 0
        NilClassFalseClass.__log__("* Warning: Method invoked on nil.\n" \
            "The method ~#{m}~ was invoked on the property ~#{name}~ of #{hash} with arguments #{args}.\n" \
            "Set a default for ~#{name}~ before using it (for example with ~||=~).\n" \
            "#{__stack__('** ')}\n#{TRACE_HELP}")
      end
      value.unassign_method_missing
      value.__check_thrash__!(m, args)
      return nil
    end

    value.unassign_method_missing
    if m.to_s.delete('=') == name.to_s
      hash[name] = args[0]
      return args[0]
    end
    if m == :[]
      if args[0].is_a?(Symbol)
        raise "* ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.\n" \
              "The parent of ~[#{args[0].inspect}]~, the property ~#{name}~, is nil. Either give it a value first:\n" \
              "#+begin_src\n  args.state.#{name} ||= {}\n#+end_src\n" \
              "or read the value through a property instead of the indexer:\n" \
              "#+begin_src\n  args.state.#{name}.#{args[0]}\n#+end_src"
      end
      NilClassFalseClass.__log__("* ERROR: Ambiguous indexor invocation.\n" \
          "The property ~#{name}~ is nil. Initialize it before indexing it, with one of:\n" \
          "#+begin_src\n  args.state.#{name} ||= []\n  args.state.#{name} ||= {}\n" \
          "  args.state.#{name} ||= args.state.new_entity(:#{name})\n#+end_src")
      return NIL.method_missing(:[], *args)
    end
    current = hash[name]
    if current.nil? || current == false
      NilClassFalseClass.__log__("* WARNING: Given Ruby's safe operator, auto-initialization of ~nil~ " \
          "properties on ~args.state~ is deprecated.\n" \
          "The property ~#{name}~ was nil when ~#{m}~ was invoked on it; it now holds a new entity.\n" \
          "#{__stack__('*** ')}\n" \
          "Set ~args.state = {}~ in ~boot~ and give each property a value before using it.")
      hash[name] = FWX::OpenEntity.new(name)
    end
    hash[name].send(m, *args)
  end

  def self.__armed_check__(value, hash, name, thrash_counter, m, _args)
    if UNCOUNTED_NAMES.include?(m)
      thrash_counter[m] ||= 0
      return nil
    end

    count = (thrash_counter[m] || 0) + 1
    thrash_counter[m] = count
    current = hash[name]
    if count == 4
      if current.nil? || current == false
        NilClassFalseClass.__log__("* WARNING: Method invocation on a nil value detected.\n" \
            "The method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ is nil " \
            "(the invocation was suppressed).\n#{TRACE_HELP}")
      else
        NilClassFalseClass.__log__("* WARNING: Method invocation on a nil value detected.\n" \
            "The method ~#{m}~ was invoked at #{caller.first}, but the local variable has a\n" \
            "value of nil (the invocation of ~#{m}~ was suppressed).\n#{TRACE_HELP}")
      end
    end
    return nil unless count > 5

    value.unassign_method_missing_and_raise(
      "* ERROR:\n" \
      "The method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ has\n" \
      "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
      "limit. Give ~#{name}~ a value before using it:\n" \
      "** Object: #{hash}\n" \
      "** Member: #{name}\n" \
      "** Attribute: #{m}"
    )
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end

module FWX
  class Runtime
    def __outside_tick_example__(name)
      "#+begin_src\n  $fwx.#{name}\n\n  def tick args\n    # ...\n  end\n#+end_src"
    end

    def trace_nil_punning!
      return nil if $nil_punning_trace_enabled

      $nil_punning_trace_enabled = true
      log_info("* INFO: trace_nil_punning! enabled\n#{caller.map { |l| "** #{l}" }.join("\n")}\n" \
               'To disable, remove any invocations of ~$fwx.trace_nil_punning!~ and invoke ' \
               '~$fwx.untrace_nil_punning!~ in the Console.')
      true
    end

    def untrace_nil_punning!
      $nil_punning_trace_enabled = false
    end

    def disable_nil_punning!
      return nil if $nil_punning_disabled

      $nil_punning_disabled = true
      if inside_tick?
        raise "* ERROR: Can't call disable_nil_punning inside tick.\nCall it outside of ~tick~:\n" +
              __outside_tick_example__('disable_nil_punning!')
      end
      nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
      names = NilClassFalseClass.instance_methods(false)
      [NilClass, FalseClass].each do |klass|
        names.each do |n|
          begin
            klass.send(:remove_method, n)
          rescue NameError
            nil
          end
        end
      end
      NilClassFalseClass.__check_removed__!
      NilClassFalseClass.__flush_method_cache__
      reset if Kernel.global_tick_count >= 0
      true
    end

    def enable_nil_punning!
      return nil if $nil_punning_disabled == false

      $nil_punning_disabled = false
      if inside_tick?
        raise "* ERROR: Can't call ~enable_nil_punning~ inside tick.\nCall it outside of ~tick~:\n" +
              __outside_tick_example__('enable_nil_punning!')
      end
      NilClass.send(:include, NilClassFalseClass)
      FalseClass.send(:include, NilClassFalseClass)
      reset if Kernel.global_tick_count >= 0
      true
    end

    def disable_nil_coersion!
      disable_nil_punning!
    end
  end
end
