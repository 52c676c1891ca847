# The engine's additions to every object: defaults, instance variables,
# pretty printing, the method-missing report games see for a name that does
# not exist, the exception report of the runtime's handler, and the method
# lists of the console's completion. Runs on the simulation thread.
#
# Developer tools that load later (the method-name hints, help texts,
# assertions, the console, the pretty printer) are reached through their
# objects and answer empty text while they are missing.
module FWX
  # State and helpers of the object extensions, kept off Object itself.
  module ObjectExt
    # The VM's own Object, Kernel and Module methods, the log family, the
    # object extensions and a few sample-game names: left out of completion.
    OBJECT_METHODS = [
      :define_singleton_method, :purge_class, :instance_of?, :raise_with_caller, :initialize_copy,
      :instance_variable_get, :format, :instance_variable_defined?, :instance_variable_set, :__printstr__,
      :instance_variables, :is_a?, :p, :kind_of?, :==, :protected_methods, :private_methods, :help, :open,
      :!=, :initialize, :object_id, :include, :Hash, :methods, :!, :respond_to?, :yield_self, :send,
      :instance_eval, :then, :__method__, :custom_methods, :public_methods, :dig, :itself,
      :remove_instance_variable, :__id__, :raise, :instance_exec, :gets, :__send__, :local_variables, :tap,
      :class, :singleton_class, :defaults, :block_given?, :_inspect, :puts, :global_variables, :getc,
      :iterator?, :hash, :to_enum, :printf, :frozen?, :print, :srand, :freeze, :rand, :extend, :eql?,
      :equal?, :sprintf, :clone, :dup, :to_s, :piano_button, :inspect, :proc, :private, :available_notes,
      :Float, :protected, :tick, :render_score, :public, :enum_for, :__supports_ivars__?, :nil?,
      :fast_rand, :or, :and, :__caller_without_noise__, :__fwx_ruby_string_contains_source_file_path__?,
      :__pretty_print_exception__, :__fwx_ruby_source_files__, :String, :Array, :putsc, :render, :Integer,
      :queue_click_feedback, :here, :raise_method_missing_better_error, :input_mouse, :define_method,
      :method_missing, :lambda, :===, :fail, :require, :__case_eqq, :caller, :!~, :calc, :class_defined?,
      :singleton_methods, :"`", :loop, :__object_methods__, :__custom_object_methods__, :<, :<=, :<=>, :>,
      :>=, :__to_int, :__to_str, :alias_method, :ancestors, :append_features, :attr, :attr_accessor,
      :attr_reader, :attr_writer, :better_instance_information, :class_eval, :class_exec,
      :class_variable_defined?, :class_variable_get, :class_variable_set, :class_variables, :comment,
      :const_defined?, :const_get, :const_missing, :const_set, :constants, :eval, :exit, :extend_object,
      :extended, :include?, :included, :included_modules, :instance_method, :instance_methods, :log,
      :log_important, :log_info, :log_once, :log_once_info, :log_print, :metadata_object_id, :method,
      :method_defined?, :method_removed, :module_eval, :module_exec, :module_function, :name,
      :original_puts, :prepend, :prepend_features, :prepended, :primitive_marker,
      :raise_error_with_kind_of_okay_message, :raise_immediately, :remove_class_variable, :remove_const,
      :remove_method, :repl, :serialize, :singleton_class?, :singleton_method, :sleep, :trace!,
      :undef_method, :usleep, :xrepl, :associate, :better_class_hierarchy_information, :id, :ios, :ios=,
      :log_black, :log_blue, :log_bright_black, :log_bright_blue, :log_bright_cyan, :log_bright_green,
      :log_bright_magenta, :log_bright_red, :log_bright_white, :log_bright_yellow, :log_cyan, :log_green,
      :log_magenta, :log_red, :log_reset_color, :log_white, :log_with_color, :log_yellow, :metadata,
      :metadata=, :autocomplete_methods, :attributes, :log_error
    ].freeze unless const_defined?(:OBJECT_METHODS)

    # The most bytes of an exception's message a report shows.
    REPORT_MESSAGE_LIMIT = 65_536 unless const_defined?(:REPORT_MESSAGE_LIMIT)

    unless const_defined?(:SOURCE_FILES)
      SOURCE_FILES = ['object.rb', 'layout.rb', 'layout_juiced.rb', 'whistle.rb'].freeze
    end

    # Class names left out of the class list of the method-missing report:
    # the engine's own and the interpreter's base classes tell a game
    # developer nothing.
    unless const_defined?(:HIERARCHY_NOISE)
      HIERARCHY_NOISE = ['FWX::', 'Deprecated', 'Kernel', 'Object', 'BasicObject'].freeze
    end

    LET_HELP = "* ERROR: Object#let needs a block. Here's an example of how to use let:\n" \
               "** Before\n" \
               "#+begin_src ruby\n" \
               "  def tick args\n" \
               "    player_rect = { x: args.state.player.x, y: args.state.player.y, w: 10, h: 10 }\n" \
               "    args.outputs.solids << player_rect\n" \
               "  end\n" \
               "#+end_src\n" \
               "** After\n" \
               "#+begin_src ruby\n" \
               "  def tick args\n" \
               "    args.outputs.solids << args.state.player.let do |p|\n" \
               "      { x: p.x, y: p.y, w: 10, h: 10 }\n" \
               "    end\n" \
               "  end\n" \
               "#+end_src\n"

    # The engine's own frames between a missing name and the line that used
    # it: a game prints e.backtrace.first to find its line.
    unless const_defined?(:MISSING_PATH_FRAMES)
      MISSING_PATH_FRAMES = ['method_missing', 'method_missing_core', 'raise_method_missing_better_error',
                             '__no_method_error__', 'raise_error_with_kind_of_okay_message', 'const_missing',
                             'from_caller', 'caller'].freeze
    end

    class << self
      # The error, its backtrace begun at the line that met the missing name
      # rather than in the engine's method-missing path.
      def from_caller(error)
        trace = caller(0) || []
        first = 0
        first += 1 while first < trace.length && missing_path_frame?(trace[first])
        error.set_backtrace(trace[first..-1])
        error
      end

      def missing_path_frame?(line)
        return false unless line.start_with?('whistle/')

        at = line.index(':in ')
        !at.nil? && MISSING_PATH_FRAMES.include?(line[(at + 4)..-1])
      end

      # The report of a private method called on another receiver: Ruby's
      # line first, then what the call must do instead.
      def private_method_report(receiver, name, args)
        class_name = receiver.class.name
        text = "private method `#{name}' called for #{message_receiver(receiver)}\n" \
               "\n" \
               "* ERROR - :#{name} is a private method of ~#{class_name}~.\n" \
               "\n" \
               "The method named\n" \
               "  :#{name}\n" \
               "with args\n" \
               "  #{args}\n" \
               "is private: only the object's own methods can call it, without a receiver or on ~self~.\n" \
               "A method defined at the top level of a file is a private method of every object.\n" \
               "To call it from outside, make it public in its class:\n" \
               "#+begin_src ruby\n" \
               "  public :#{name}\n" \
               "#+end_src"
        text.gsub("with args\n  []\n", '')
      end

      # The receiver as Ruby's messages name it: nil:NilClass, main:Object,
      # 5:Integer, or an inspect text that names its class itself.
      def message_receiver(o)
        text = inspect_text(o)
        text.start_with?('#') ? text : "#{text}:#{o.class}"
      end

      # The shared list of Object#fast_rand, built at its first use.
      def fast_rand_values
        @fast_rand_values ||= Array.new(101) { |i| i / 100.0 }
      end

      # A developer tool's text, or "" while the tool has not loaded. A
      # method the receiver only has through Object (this file) does not
      # count: it would call itself.
      def tool_text(receiver, name, *args, **kw)
        return '' if receiver.nil?
        return '' unless receiver.respond_to?(name)

        found = begin
          receiver.method(name)
        rescue NameError
          nil
        end
        return '' if found && found.owner == Object

        text = kw.empty? ? receiver.send(name, *args) : receiver.send(name, *args, **kw)
        text.nil? ? '' : text
      end

      def tool_class(name)
        FWX.const_defined?(name, false) ? FWX.const_get(name) : nil
      end

      # Depth of method-missing reports being built: a missing method met
      # while building one (an inspect that fails the same way) gets the
      # interpreter's plain error instead of a report of its own, so the
      # report cannot recurse without end.
      def report_depth
        @report_depth || 0
      end

      def report_depth=(n)
        @report_depth = n
      end

      def inspect_text(o)
        o.inspect.to_s
      rescue Exception => e
        "Failed to inspect: #{e}"
      end

      def exception_text(e)
        "#{e.class}: #{report_message(e)}"
      end

      # The part of a message that reports show: a message of many megabytes
      # would otherwise be copied into every text, log line and file the
      # report makes. Its first REPORT_MESSAGE_LIMIT bytes, ending on a whole
      # character, and a line saying how much was cut.
      def report_message(e)
        message = e.to_s
        message = message.to_s unless String === message
        size = message.bytesize
        return message if size <= REPORT_MESSAGE_LIMIT

        cut = REPORT_MESSAGE_LIMIT
        # Never the middle of a UTF-8 character: back to its first byte.
        cut -= 1 while cut > REPORT_MESSAGE_LIMIT - 3 && (message.getbyte(cut) & 0xC0) == 0x80
        "#{message.byteslice(0, cut)}\n" \
          "** The message is #{size} bytes long: the first #{cut} are shown, #{size - cut} were cut."
      end
    end
  end
end

class Object
  def fn
    ::Fn
  end

  def numeric_or_default(default = 0)
    is_a?(Numeric) ? self : default
  end

  def f_or_default(default = 0)
    is_a?(Numeric) ? to_f : default
  end

  def i_or_default(default = 0)
    is_a?(Numeric) ? to_i : default
  end

  def s_or_default(default = '')
    self ? to_s : default
  end

  def to_sf
    to_s
  end

  def ivar(m)
    instance_variable_get(:"@#{m}")
  end

  def ivar!(m, v)
    instance_variable_set(:"@#{m}", v)
  end

  def into(other)
    other << self
  end

  def let
    raise FWX::ObjectExt::LET_HELP unless block_given?

    yield self
  end

  # Without a Hash to merge, the receiver's own Hash (a merge of nil would
  # fail on nil).
  def associate(hash = nil)
    to_hash.merge(hash || {})
  end

  def hmap(opts = {})
    opts
  end

  def pretty_print(o)
    FWX::ObjectExt.tool_text($fn, :pretty_print, o)
  end

  def pp(o)
    pretty_print(o)
  end

  def pretty_format(o)
    FWX::ObjectExt.tool_text($fn, :pretty_format, o)
  end

  def pf(o)
    pretty_format(o)
  end

  def id
    nil
  end

  def comment
    nil
  end

  def xrepl
    nil
  end

  def metadata_object_id
    object_id
  end

  def serialize
    name = self.class.name.to_s
    unless name.include?('FWX::')
      help = FWX::ObjectExt.tool_text(FWX::ObjectExt.tool_class(:Help), :serialization_implementation_help,
                                      self.class)
      log_once(name.to_sym, help) unless help.empty?
    end
    nil
  end

  def repl(&block)
    BareDefinitionsContainer.new.instance_eval(&block)
    console = $fwx && $fwx.respond_to?(:console) ? $fwx.console : nil
    FWX::ObjectExt.tool_text(console, :set_command, '$fwx.console.close', :repl_rb)
    nil
  end

  def repl_silent(&block)
    BareDefinitionsContainer.new.instance_eval(&block)
    nil
  end

  def fast_rand
    values = FWX::ObjectExt.fast_rand_values
    values.shuffle!
    values[0]
  end

  def __supports_ivars__?
    true
  end

  def attr_fwx
    self.class.send(:include, AttrFWX) unless is_a?(AttrFWX)
    nil
  end

  # Exceptions and reports --------------------------------------------------

  # Prints e's text, then raises e's class again with what was called on
  # what, so a failure deep in an engine method names the game's call.
  def raise_immediately(e, m, *args)
    puts e.to_s.rstrip if e
    # The docs line comes last: the console takes the command after
    # "** docs: " as the one to run next.
    text = "* ERROR:\n" \
           "~#{self.class}##{m}~ failed.\n" \
           "** value: #{FWX::ObjectExt.inspect_text(self)}\n" \
           "** type: #{self.class}\n" \
           "** method: :#{m}\n" \
           "** args: #{args}\n" \
           "** docs: $fwx.docs.#{m}"
    klass = e.is_a?(Exception) ? e.class : RuntimeError
    error = begin
      klass.new(text)
    rescue Exception
      RuntimeError.new(text)
    end
    raise error
  end

  # Raises e (an exception, or a message for a RuntimeError) from the
  # caller's code; an inner exception that led to it is logged first, so
  # its own text and backtrace are not lost.
  def raise_with_caller(e, inner_exception = nil)
    if inner_exception
      text = "* INNER EXCEPTION: #{inner_exception.class}: #{inner_exception}"
      trace = inner_exception.respond_to?(:backtrace) ? inner_exception.backtrace : nil
      text += "\n" + trace.map { |line| "** #{line}" }.join("\n") if trace.is_a?(Array) && !trace.empty?
      # Straight to the log: the receiver may have a log of its own.
      FWX::Log.puts(text)
    end
    raise e
  end

  def method_missing(name, *args, &block)
    method_missing_core(name, *args, &block)
  end

  def method_missing_core(name, *args, &block)
    # A report being built met a missing method itself: the plain error.
    if FWX::ObjectExt.report_depth > 0
      raise __no_method_error__("undefined method '#{name}'", name, args)
    end

    text = name.to_s
    docs_name = if text == 'doc_search'
                  :docs_search
                elsif text == 'doc'
                  :docs
                else
                  text.gsub('doc_', 'docs_').to_sym
                end
    # The receiver itself lacks the name it was sent; asking it again would
    # come straight back here.
    own = docs_name != name && respond_to?(docs_name)
    klass = self.class
    if docs_name == :docs || (docs_name.to_s.include?('docs_') && (own || klass.respond_to?(docs_name)))
      return send(docs_name, *args, &block) if own
      return klass.send(docs_name, *args, &block) if klass.respond_to?(docs_name)

      raise FWX::ObjectExt.from_caller(RuntimeError.new("* ERROR:\n" \
            "Unable to find documentation named #{docs_name} on either the instance #{self} or the class " \
            "#{klass.name}.\n\n"))
    end

    if name == :* && args[0].is_a?(Enumerable)
      raise FWX::ObjectExt.from_caller(RuntimeError.new("* ERROR:\n" \
            "You attempted to do multiplication on #{klass}. This construct\n" \
            "usually comes from a missing comma next to a splat operator: a call written as\n" \
            "#+begin_src\n  method_name first_argument *[1, 2]\n#+end_src\n" \
            "is read as ~first_argument * [1, 2]~. Add the comma:\n" \
            "#+begin_src\n  method_name first_argument, *[1, 2]\n#+end_src\n" \
            "** Receiver: #{FWX::ObjectExt.inspect_text(self)}\n" \
            "** Class: #{klass}\n\n"))
    end

    # A private method called on another receiver: it exists, so no
    # suggestions, only what the call must do instead. nil's calls reach
    # NIL once nil punning has handed them on. The method table answers, not
    # respond_to?, which would ask a class's respond_to_missing?.
    target = Object.const_defined?(:NIL) && equal?(::NIL) ? nil : self
    if target.private_methods.include?(name)
      raise __no_method_error__(FWX::ObjectExt.private_method_report(target, name, args), name, args, target)
    end

    if klass == Object
      if name == :args
        raise __no_method_error__("* ERROR:\n" \
                                  "Undefined method args for #{self}. Did you forget to pass in args as a " \
                                  "parameter?\n\n", name, args)
      end
      raise __no_method_error__("* ERROR:\nUndefined method #{name} for #{self}.\n\n", name, args)
    end

    raise_method_missing_better_error(name, *args)
  end

  def raise_method_missing_better_error(name, *args)
    message = nil
    failure = nil
    FWX::ObjectExt.report_depth += 1
    begin
      # nil's disarmed calls reach NIL, a class: name the class the game
      # called on.
      on_nil = Object.const_defined?(:NIL) && equal?(::NIL)
      class_name = on_nil ? 'NilClass' : self.class.name
      suggestions = FWX::ObjectExt.tool_text($fwx, :grep_did_you_mean, on_nil ? nil : self, name, '*** ', "\n", take: 20).to_s
      pointer = ''
      unless suggestions.strip.empty?
        suggestions = "** Did you mean?\n#{suggestions}"
        pointer = '(suggestions above)'
      end
      message = "* ERROR - :#{name} method missing on ~#{class_name}~.\n" \
                "\n" \
                "#+begin_src ~#{class_name}#inspect~\n" \
                "#{on_nil ? 'nil' : FWX::ObjectExt.inspect_text(self)}\n" \
                "#+end_src ~#{class_name}#inspect~\n" \
                "\n" \
                "#{suggestions}\n" \
                "\n" \
                "\n" \
                "The method named\n" \
                "  :#{name}\n" \
                "with args\n" \
                "  #{args}\n" \
                "doesn't exist on #{better_class_hierarchy_information}.\n" \
                "\n" \
                "#{pointer}"
      message = message.gsub("with args\n  []\n", '')
    rescue Exception => e
      failure = e
    ensure
      FWX::ObjectExt.report_depth -= 1
    end
    raise_error_with_kind_of_okay_message(failure, name, args) if failure

    raise __no_method_error__(message.strip, name, args)
  end

  # A missing method is a NoMethodError carrying the name, the arguments
  # and the receiver, so `rescue NoMethodError` and `e.name` work as in
  # Ruby; the text is the engine's report.
  def __no_method_error__(text, name, args, receiver = self)
    error = NoMethodError.new(text, name, args)
    error.instance_variable_set(:@receiver, receiver)
    FWX::ObjectExt.from_caller(error)
  end
  private :__no_method_error__

  def raise_error_with_kind_of_okay_message(e, name, *args)
    args = args[0] if args.length == 1 && args[0].is_a?(Array)
    text = nil
    begin
      backtrace = (e.backtrace || []).join("\n")
      ivars = instance_variables.map { |iv| "#{iv}: #{FWX::ObjectExt.inspect_text(instance_variable_get(iv))}" }
      text = "* ERROR:\n" \
             "** method_missing: #{name}\n" \
             "** instance:       #{FWX::ObjectExt.inspect_text(self)}\n" \
             "** on class:       #{self.class}\n" \
             "** with modules:   #{self.class.ancestors}\n" \
             "** with values:    #{ivars}\n" \
             "** given args:     #{args}\n" \
             "** exception:      #{e}\n" \
             "** backtrace:\n#{backtrace}"
    rescue Exception
      text = nil
    end
    text ||= [e.to_s, name.to_s, args.to_s].join(', ')
    error = begin
      e.class.new(text)
    rescue Exception
      nil
    end
    raise FWX::ObjectExt.from_caller(error) if error

    raise e, [e.to_s, name.to_s, args.to_s].join(', ')
  end

  def better_instance_information
    FWX::ObjectExt.inspect_text(self)
  end

  def better_class_hierarchy_information
    return [NilClass] if Object.const_defined?(:NIL) && equal?(::NIL)
    return [Kernel] if equal?(Kernel)

    ancestors = if is_a?(Module)
                  self.ancestors
                else
                  # Numbers and Symbols have no singleton class.
                  begin
                    singleton_class.ancestors
                  rescue TypeError
                    self.class.ancestors
                  end
                end
    kept = ancestors.reject do |m|
      n = m.name
      n.nil? || FWX::ObjectExt::HIERARCHY_NOISE.any? { |noise| n.include?(noise) }
    end
    ([self.class] + kept).uniq
  end

  def help
    return "\nType $fwx.help into the console.\n" if self.class == Object

    "\nCustomized help is not available for type [#{self.class}]. " \
      "But, here are a list of methods that are available to invoke:\n\n" \
      "#{__custom_object_methods__.join("\n")}\n\n" \
      "If the methods above don't provide you what you need, you should contact Fenwhistle about fleshing " \
      "this out a bit more.\n"
  end

  def docs
    klass = is_a?(Module) ? self : self.class
    docs_module = Object.const_defined?(:Docs) ? Object.const_get(:Docs) : nil
    return klass.docs if docs_module && klass.singleton_class.include?(docs_module)

    name = klass.name
    "* ERROR: #{name} does not have any documentation.\n" \
      "You can add documentation to ~#{name}~ in three steps:\n" \
      "1. Create a module named ~#{name}Docs~ with methods whose names begin with ~docs_~, each returning\n" \
      "   its text (org-mode markup).\n" \
      "2. Extend ~#{name}~ with ~Docs~ and ~#{name}Docs~:\n" \
      "#+begin_src\n  class #{name}\n    extend Docs\n    extend #{name}Docs\n  end\n#+end_src\n" \
      "3. Run ~#{name}.docs~ in the Console.\n"
  end

  # Method lists of the console's completion ---------------------------------

  def __object_methods__
    FWX::ObjectExt::OBJECT_METHODS
  end

  def __custom_object_methods__
    own = methods - __object_methods__
    own = own.reject { |m| m.to_s.start_with?('__') }
    own.sort - Object.methods
  end

  def autocomplete_methods
    __custom_object_methods__
  end

  def __help_contract_implementation__(contract_methods)
    implemented = contract_methods.select { |m| respond_to?(m) }
    missing = contract_methods.reject { |m| respond_to?(m) }
    {
      contract_methods: contract_methods,
      implemented_methods: implemented,
      not_implemented_methods: missing,
      all_methods_implemented: missing.empty?,
      exception: nil
    }
  rescue Exception => e
    { exception: e }
  end

  def __help_contract_implementation(contract_methods)
    log_once(:help_contract_private_method!,
             '* WARNING: ~__help_contract_implementation~ is deprecated use ~__help_contract_implementation__~.')
    __help_contract_implementation__(contract_methods)
  end

  # The exception report of the runtime's handler: the text is logged with
  # the global tick and returned.
  def __pretty_print_exception__(e, inner_exception = nil)
    runtime = $fwx
    class_info = if equal?(FWX) || (FWX.const_defined?(:Runtime, false) && is_a?(FWX::Runtime))
                   ''
                 else
                   "\n#{self.class}"
                 end
    message = FWX::ObjectExt.report_message(e)
    exception = "#{e.class}: #{message}"
    backtrace = e.respond_to?(:__backtrace_to_org__) ? e.__backtrace_to_org__ : ''
    global_tick = Kernel.global_tick_count
    pending = runtime && runtime.respond_to?(:reload_history_pending) ? runtime.reload_history_pending : nil
    last_reset = runtime && runtime.respond_to?(:last_reset_global_at) ? runtime.last_reset_global_at : nil
    last_reset = -1 if last_reset.nil?
    # The runtime starts with a last reset at 0 without any reset having
    # run inside a tick; only a recorded one can explain the exception.
    reset_caller = runtime && runtime.respond_to?(:last_reset_caller) ? runtime.last_reset_caller : nil
    last_reset = -1 if reset_caller.nil? || reset_caller.empty?
    requiring = runtime && runtime.respond_to?(:require_stack) && !(runtime.require_stack || []).empty?

    text = if message.include?('uninitialized constant') && pending && !pending.empty?
             "* RELOAD EXCEPTION: ~require~ order might not be valid (or require statement may be missing).\n" \
               "A constant was used before the file that defines it was loaded. Add ~$fwx.debug_require!~ at\n" \
               "the top of =app/main.rb= to see the order in which your files are required.\n" \
               "\n" \
               "* EXCEPTION THROWN:\n#{exception}\n#{backtrace}"
           elsif message.include?("can't convert Range to Integer")
             "* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter: Use ~Numeric.rand~ instead.\n" \
               "#+begin_src\n" \
               "  # instead of\n" \
               "  rand(-10..10)\n" \
               "  # use\n" \
               "  Numeric.rand(-10..10)\n" \
               "#+end_src\n" \
               "\n" \
               "* EXCEPTION THROWN:\n#{exception}"
           elsif inner_exception
             "* EXCEPTION:\n#{exception}\n* INNER EXCEPTION: #{FWX::ObjectExt.exception_text(inner_exception)}\n" \
               "#{class_info}"
           elsif global_tick != 0 && last_reset != -1 && global_tick - last_reset < 2 && global_tick >= 0 &&
                 !requiring
             "* EXCEPTION POSSIBLY CAUSED BY CALLING ~fwx.reset~: maybe use ~$fwx.reset_next_tick~ instead.\n" \
               "The exception came right after ~$fwx.reset~ was called inside of ~tick~. Any of these may help:\n" \
               "1. Call ~$fwx.reset_next_tick~ instead, so the reset happens before the next tick.\n" \
               "2. Return from ~tick~ right after calling ~$fwx.reset~.\n" \
               "3. Define ~reset(args)~ at the top level and set up the state your game needs there.\n" \
               "\n" \
               "* EXCEPTION THROWN:\n#{exception}"
           elsif class_info.empty? && !message.include?("\n")
             "* EXCEPTION: #{exception}\n#{backtrace}"
           else
             "* EXCEPTION:\n#{exception}#{class_info}\n#{backtrace}"
           end
    text = text.rstrip
    log_text = "#{text} (#{global_tick})"
    runtime && runtime.respond_to?(:log_error) ? runtime.log_error(log_text) : FWX::Log.puts(log_text)
    text
  end

  def __caller_to_org__(title, kaller)
    "* #{title}\n" + kaller.map { |line| "** #{line}" }.join("\n")
  end

  def __fwx_ruby_source_files__
    FWX::ObjectExt::SOURCE_FILES
  end

  def __fwx_ruby_string_contains_source_file_path__?(s)
    __fwx_ruby_source_files__.any? { |f| s.to_s.include?(f) }
  end

  def __caller_without_noise__
    caller.reject { |line| __fwx_ruby_string_contains_source_file_path__?(line) }
  end

  # Takes a class or module (or its name) out of the namespace that holds
  # it, so loading the game's files again defines it afresh rather than
  # reopening the old one. Answers true when it was removed, false when no
  # constant names it any more (it went already, or with an enclosing
  # module).
  def self.purge_class(klass)
    name = klass.is_a?(Module) ? klass.name : klass.to_s
    if name.nil? || name.empty? || !(klass.is_a?(Module) || klass.is_a?(String) || klass.is_a?(Symbol))
      raise ArgumentError, "purge_class needs a named class or module, not #{FWX::ObjectExt.inspect_text(klass)}."
    end

    *outer, last = name.split('::')
    holder = Object
    outer.each do |part|
      return false unless holder.const_defined?(part)

      holder = holder.const_get(part)
      return false unless holder.is_a?(Module)
    end
    return false unless holder.const_defined?(last)
    return false if klass.is_a?(Module) && !holder.const_get(last).equal?(klass)

    holder.send(:remove_const, last.to_sym)
    true
  end
end

# nil and false have no instance variables and no noise to filter.
[NilClass, FalseClass].each do |klass|
  klass.class_eval do
    def fast_rand
      rand
    end

    def __supports_ivars__?
      false
    end

    def __fwx_ruby_source_files__
      []
    end
  end
end

class NameError
  # The object the missing name was sent to, as in Ruby.
  def receiver
    raise ArgumentError, 'no receiver is available' unless instance_variable_defined?(:@receiver)

    @receiver
  end
end

class Module
  # A missing constant is a NameError that knows where it was looked for
  # (its receiver), as in Ruby; the text is the interpreter's.
  def const_missing(name)
    text = equal?(Object) ? "uninitialized constant #{name}" : "uninitialized constant #{self}::#{name}"
    error = NameError.new(text, name)
    error.instance_variable_set(:@receiver, self)
    raise FWX::ObjectExt.from_caller(error)
  end
end

class Exception
  def __backtrace_to_org__
    trace = backtrace
    return '' if trace.nil? || trace.empty?

    ("** Backtrace:\n" + trace.map { |line| "*** #{line}" }.join("\n")).strip
  end
end

# Hash arithmetic is refused; vectors and matrices bring their own + and *.
class Hash
  # Every object's comment is nil; a Hash's :comment entry must still read
  # as its accessor (id has a native one).
  def comment
    self[:comment]
  end

  def +(*)
    raise NoMethodError, "Undefined method `+' for #{self}:Hash"
  end

  def -(*)
    raise NoMethodError, "Undefined method `-' for #{self}:Hash"
  end

  def *(*)
    raise NoMethodError, "Undefined method `*' for #{self}:Hash"
  end

  def /(*)
    raise NoMethodError, "Undefined method `/' for #{self}:Hash"
  end
end

# Where console "repl" blocks run.
class BareDefinitionsContainer
  attr_accessor :assert

  def initialize
    assert_class = FWX::ObjectExt.tool_class(:Assert)
    @assert = assert_class ? assert_class.new : nil
  end

  def args
    $fwx.args
  end
end
