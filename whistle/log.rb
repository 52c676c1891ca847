# The Ruby side of logging: Kernel#puts and its variants, FWX::Log ($log),
# the runtime's FWX::Logging front door to the native log queue, and the
# logging and colour helpers every object answers. Everything ends in the
# native queue, so it reaches standard output, the log file and the console;
# outside production some of it is also appended to files under logs/.

# Terminal escape texts by colour name.
XTERM_COLOR = {
  black: "\x1b[30m",
  red: "\x1b[31m",
  green: "\x1b[32m",
  yellow: "\x1b[33m",
  blue: "\x1b[34m",
  magenta: "\x1b[35m",
  cyan: "\x1b[36m",
  white: "\x1b[37m",
  bright_black: "\x1b[30;1m",
  bright_red: "\x1b[31;1m",
  bright_green: "\x1b[32;1m",
  bright_yellow: "\x1b[33;1m",
  bright_blue: "\x1b[34;1m",
  bright_magenta: "\x1b[35;1m",
  bright_cyan: "\x1b[36;1m",
  bright_white: "\x1b[37;1m",
  reset: "\x1b[0m"
}

module FWX
  # Included in the runtime: one text and an optional subsystem per call,
  # queued natively (entries without a subsystem are filed under "Game").
  module Logging
    LOG_LEVEL_SPAM = 0
    LOG_LEVEL_DEBUG = 1
    LOG_LEVEL_INFO = 2
    LOG_LEVEL_WARN = 3
    LOG_LEVEL_ERROR = 4
    LOG_LEVEL_UNFILTERED = 2147483646

    # The native queue is handed over once per tick; a tick that logs a lot
    # sends it to the writer early so it does not grow without bound.
    PENDING_LOG_ENTRY_LIMIT = 100

    def log_spam(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_SPAM, str)
    end

    def log_debug(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_DEBUG, str)
    end

    def log_info(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_INFO, str)
    end

    def log_warn(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_WARN, str)
    end

    def log_error(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_ERROR, str)
    end

    def log_unfiltered(str, subsystem = nil)
      __log__(subsystem, LOG_LEVEL_UNFILTERED, str)
    end

    def __log__(subsystem, level, str)
      count = self.__pending_log_entry_count__ = (__pending_log_entry_count__ || 0) + 1
      if count > PENDING_LOG_ENTRY_LIMIT && respond_to?(:flush_logs)
        flush_logs
        # What the flush handed on never reaches the console; it says so.
        @__log_lines_past_console__ = __log_lines_past_console__ +
                                      (count == PENDING_LOG_ENTRY_LIMIT + 1 ? PENDING_LOG_ENTRY_LIMIT : 1)
      end
      subsystem = subsystem.to_s unless subsystem.nil?
      # The native side takes NUL-terminated text.
      @ffi_misc.log(subsystem&.delete("\0"), level, str.to_s.delete("\0"))
      nil
    end

    # How many log lines went to the log's writer without passing the
    # console (a tick that logged more than PENDING_LOG_ENTRY_LIMIT).
    def __log_lines_past_console__
      @__log_lines_past_console__ || 0
    end

    # Messages from FWX::Log obey the runtime's log level; others always log.
    def log(obj, sender = nil, subsystem = nil)
      if sender.nil? || (sender == FWX::Log && log_level == :on)
        log_info(obj, subsystem)
      end
      nil
    end
  end

  class Runtime
    include Logging
  end
end

# Whatever the game writes to descriptor 1 (print, $stdout.write, STDOUT <<,
# log_print) goes through the log's own writer for standard output, in
# order with the log's lines there: a standard output nobody reads never
# holds the tick, and what it cannot take is left out and counted.
class IO
  alias __syswrite__ syswrite

  def syswrite(string)
    return __syswrite__(string) unless !closed? && fileno == 1

    $__stdout_writer__ ||= FFI::Misc.new
    $__stdout_writer__.stdout_write(string.is_a?(String) ? string : string.to_s)
  end
end

module Kernel
  alias __puts__ puts
  alias __print__ print

  def __printstr__(text)
    $stdout.write(text) if text.is_a?(String)
    text
  end

  # Logs each argument at info; outside production the raw text also goes
  # to logs/puts.log, where a developer can search for stray output.
  def puts(*args)
    runtime = $fwx
    return __puts__(*args) if runtime.nil?

    trace = $trace_puts ? caller.join("\n") : nil
    unless runtime.production?
      text = args.join("\n") + "\n"
      text += trace + "\n" if trace
      runtime.append_file_root('logs/puts.log', text)
    end
    args.each { |arg| runtime.log_info(arg) }
    runtime.log_info(trace) if trace
    nil
  end

  def putz(*args)
    puts(*args)
  end

  def p(*args)
    args.each { |arg| puts(arg.inspect) }
    return nil if args.empty?

    args.length == 1 ? args[0] : args
  end

  def trace_puts!
    $trace_puts = true
  end

  def puts6(*args)
    Kernel.tick_count % 6 == 0 ? puts(*args) : nil
  end

  def puts60(*args)
    Kernel.tick_count % 60 == 0 ? puts(*args) : nil
  end

  def puts600(*args)
    Kernel.tick_count % 600 == 0 ? puts(*args) : nil
  end

  def putz6(*args)
    puts6(*args)
  end

  def putz60(*args)
    puts60(*args)
  end

  def putz600(*args)
    puts600(*args)
  end
end

module FWX
  # The game-facing log ($log): org-mode shaped messages, once-only
  # messages and files of its own under logs/ (never in production).
  class Log
    ALL_LOG = 'logs/all.log'

    class << self
      def write_to_log_and_puts(*args)
        return nil if __production__?

        $fwx.append_file_root(ALL_LOG, args.join("\n") + "\n")
        args.each { |arg| $fwx.log(arg, FWX::Log) }
        nil
      end

      def write_to_log_and_print(*args)
        return nil if __production__?

        $fwx.append_file_root(ALL_LOG, args.join("\n"))
        __print__(*args)
        nil
      end

      def print(*args)
        write_to_log_and_print(*args)
      end

      # With two arguments the first is a message id and the second the
      # message.
      def puts(*args)
        write_to_log_and_puts(args[1] || args[0])
      end

      # Logged whatever the log level, with a notification on screen.
      def puts_important(*args, message_code: nil)
        return nil if __production__?

        # The file gets the text as it is; standard output gets its line
        # ends from the native log.
        $fwx.append_file_root(ALL_LOG, args.join("\n"))
        notice = 'An important notification occurred. Open Console to see details.'
        notice += " #{message_code}" if message_code
        __notify__(notice)
        args.each { |arg| $fwx.log(arg) }
        nil
      end

      def puts_error(*args)
        puts(__leveled_message__('ERROR: ', args))
      end

      def puts_info(*args)
        puts(__leveled_message__('INFO: ', args))
      end

      # One star whatever the nesting; every body line indented by two.
      def headline(name)
        text = "* #{name}\n"
        __each_line__(join_lines(yield)) { |line| text += "  #{line}" }
        text
      end

      def dynamic_block
        "#+BEGIN:\n#{join_lines(yield)}\n#+END:\n\n"
      end

      def join_lines(value)
        return value if value.is_a?(String)
        return '' if value.nil?
        return '' if value.respond_to?(:empty?) && value.empty?
        return value.to_s unless value.is_a?(Array)
        return value[0] if value.length == 1

        value.map(&:to_s).join("\n")
      end

      def multiline?(*args)
        return true if args.length > 1
        return false if args.empty?

        args[0].to_s.include?("\n")
      end

      def puts_once(*ids, message, include_caller: false)
        return nil unless __first_time__?(ids)

        key = __once_key__(ids)
        unless __replay_or_record__?
          __notify__("Open the Fenwhistle Console by pressing [`] [~] [²] [^] [º] or [§]. [Message ID: #{key}].")
        end
        lines = ['', message.to_s.strip, '', "[Message ID: #{key}]", '']
        lines << caller.join("\n") if include_caller
        write_to_log_and_puts(*lines)
      end

      def puts_once_important(*ids, message, include_caller: false)
        return nil unless __first_time__?(ids)

        key = __once_key__(ids)
        puts_important(message, message_code: key)
        puts_important(caller.join("\n")) if include_caller
        nil
      end

      def puts_once_info(*ids, message, include_caller: false)
        return nil unless __first_time__?(ids)

        key = __once_key__(ids)
        log_info(message)
        log_info(caller.join("\n")) if include_caller
        nil
      end

      def reset
        @once = {}
        nil
      end

      private

      def __production__?
        $fwx.nil? || $fwx.production?
      end

      def __notify__(text)
        return if __production__?

        $fwx.notify!(text) if $fwx.respond_to?(:notify!)
      end

      def __replay_or_record__?
        cli = $fwx ? $fwx.cli_arguments : {}
        cli.key?(:replay) || cli.key?(:record)
      end

      def __once_key__(ids)
        "#{ids}"
      end

      # Keyed by the ids themselves: their text is made only the first time
      # (equal ids give equal text).
      def __first_time__?(ids)
        @once ||= {}
        return false if @once.key?(ids)

        @once[ids] = true
        true
      end

      # A single-line title with a several-line rest becomes a headline over
      # a block of the rest; a several-line title a headline over a block of
      # everything; otherwise one line.
      def __leveled_message__(level, args)
        title = args[0]
        additional = args.length > 1 ? args[1..-1] : ''
        title_text = title.to_s
        if !title_text.include?("\n") && join_lines(additional).to_s.include?("\n")
          headline("#{level}#{title_text}") { dynamic_block { additional } }
        elsif title_text.include?("\n")
          headline(level) { dynamic_block { args } }
        else
          "* #{level}#{title_text} #{additional}".strip
        end
      end

      def __each_line__(text)
        start = 0
        while start < text.length
          stop = text.index("\n", start)
          stop = stop.nil? ? text.length : stop + 1
          yield text[start...stop]
          start = stop
        end
      end
    end
  end
end

class Object
  def log_print(*args)
    FWX::Log.print(*args)
  end

  def log_important(*args, **kw)
    FWX::Log.puts_important(*args, **kw)
  end

  def log(*args)
    FWX::Log.puts(*args)
  end

  def log_info(*args)
    FWX::Log.puts_info(*args)
  end

  def log_error(*args)
    FWX::Log.puts_error(*args)
  end

  def log_spam(str, subsystem = nil)
    $fwx.__log__(subsystem, FWX::Logging::LOG_LEVEL_SPAM, str)
  end

  def log_debug(str, subsystem = nil)
    $fwx.__log__(subsystem, FWX::Logging::LOG_LEVEL_DEBUG, str)
  end

  def log_warn(str, subsystem = nil)
    $fwx.__log__(subsystem, FWX::Logging::LOG_LEVEL_WARN, str)
  end

  def log_unfiltered(str, subsystem = nil)
    $fwx.__log__(subsystem, FWX::Logging::LOG_LEVEL_UNFILTERED, str)
  end

  def log_with_color(code, *args)
    log_print(code)
    log(*args)
  ensure
    log_reset_color
  end

  def log_reset_color
    log_print(XTERM_COLOR[:reset])
  end

  XTERM_COLOR.each_key do |colour|
    next if colour == :reset

    define_method("log_#{colour}") { |*args| log_with_color(XTERM_COLOR[colour], *args) }
  end

  def log_once(*ids, message, include_caller: false)
    FWX::Log.puts_once(*ids, message, include_caller: include_caller)
  end

  def log_once_important(*ids, message, include_caller: false)
    FWX::Log.puts_once_important(*ids, message, include_caller: include_caller)
  end

  def log_once_info(*ids, message, include_caller: false)
    FWX::Log.puts_once_info(*ids, message, include_caller: include_caller)
  end
end

module FWX
  # An info line in the runtime's log, or the raw text on standard output
  # while there is no runtime (the test and benchmark summaries); nil.
  def self.__log_info__(text)
    if $fwx
      $fwx.log_info(text)
    else
      __puts__(text)
    end
    nil
  end
end
