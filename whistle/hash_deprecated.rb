# The old, poorly named Hash kind readers (h.solid, h.sprite ...). A Hash
# that stores a key of that name keeps reading it as data; any other Hash is
# marked with the kind, as the "!" methods do, after a warning logged once
# per name. Hash includes this module and is extended with it (hash.rb).
module HashDeprecated
  [:border, :solid, :label, :line, :sprite].each do |kind|
    define_method(kind) do
      if key?(kind)
        self[kind]
      else
        log_once(:"consider_#{kind}!", __primitive_deprecation_message__(kind))
        self[:primitive_marker] = kind
        self
      end
    end
  end

  # A sample primitive of each kind, for the before-and-after example.
  DEPRECATED_KIND_EXAMPLES = {
    border: '{ x: 100, y: 100, w: 80, h: 80 }',
    solid: '{ x: 100, y: 100, w: 80, h: 80 }',
    label: '{ x: 100, y: 100, text: "Hello" }',
    line: '{ x: 100, y: 100, x2: 180, y2: 180 }',
    sprite: '{ x: 100, y: 100, w: 80, h: 80, path: "sprites/square/blue.png" }'
  }.freeze

  def __primitive_deprecation_message__(name)
    example = DEPRECATED_KIND_EXAMPLES[name.to_sym] || '{ x: 100, y: 100, w: 80, h: 80 }'
    kaller = caller
    kaller = [] unless kaller.is_a?(Array)
    "* WARNING: ~Hash##{name}~ is deprecated becuase it's poorly named. Use ~Hash##{name}!~ instead.\n" \
    "This method will stay here for backwards compatibility. But, consider using one of the following methods:\n" \
    "** Option 1: ~:#{name}! &OPTIONAL additional_keys_to_merge~\n" \
    "This will mark the ~Hash~ as a #{name} in place (the original ~Hash~ is changed) and merge\n" \
    "the optional keys into it, so there is no need to call ~merge!~ first.\n" \
    "*** Example\n" \
    "**** Before\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.outputs.primitives << #{example}.merge!(r: 255).#{name}\n" \
    "  end\n" \
    "#+end_src\n" \
    "**** After\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.outputs.primitives << #{example}.#{name}!(r: 255)\n" \
    "  end\n" \
    "#+end_src\n" \
    "** Option 2: ~:to_#{name} &OPTIONAL additional_keys_to_merge~\n" \
    "This will return a new ~Hash~ leaving the original *untouched*.\n" \
    "** Caller:\n" \
    "If you decide to fix this error now, you can run ~Log.reset~ to invalidate this warning\n" \
    "and be notified of other places you're using this function.\n" +
      kaller.map { |line| "*** #{line}" }.join("\n") + "\n"
  end
end
