# Guided tasks for packaging a game (args.wizards, $wizards): a wizard runs
# its steps in order, each answering :success to go on or another Symbol to
# stop there (usually after putting a prompt into the console).

# Raised by a step with the lines to show the developer in the console.
class WizardException < StandardError
  attr_accessor :console_primitives

  def initialize(*console_primitives)
    @console_primitives = console_primitives.flatten
    super(@console_primitives.map(&:to_s).join("\n"))
  end
end

class Wizard
  DEFAULT_METADATA = {
    devid: 'myname',
    devtitle: 'My Name',
    gameid: 'mygame',
    gametitle: 'My Game',
    version: '0.1',
    icon: 'metadata/icon.png'
  }.freeze

  def metadata_file_path
    'metadata/game_metadata.txt'
  end

  def display_name
    self.class.name.to_s
  end

  def help
    "* INFO: #{display_name}\nRun ~start~ on it in the Console.\n"
  end

  def steps_status
    @steps_status ||= {}
  end

  def last_executed_steps
    @last_executed_steps ||= []
  end

  def __console__
    $fwx && $fwx.respond_to?(:console) ? $fwx.console : nil
  end

  def __now__
    Kernel.global_tick_count
  end

  def __record_status__(steps)
    steps.each_with_index do |step, i|
      steps_status[step] ||= { result: :not_started }
      steps_status[step][:previous_step] = i > 0 ? steps[i - 1] : nil
      steps_status[step][:next_step] = steps[i + 1]
    end
  end

  def execute_steps(steps)
    puts '================'
    puts "* INFO: Starting #{display_name}."
    __record_status__(steps)
    @last_executed_steps = []
    steps.each do |step|
      before = :"before_#{step}"
      send(before) if respond_to?(before)
      puts "Running step ~:#{step}~."
      result = steps_status[step][:result]
      unless result == :success
        # Recorded before it runs, so a step that raises is the last one.
        @last_executed_steps << step
        result = send(step)
        unless result.is_a?(Symbol)
          raise "Step ~:#{step}~ returned nil. Expected a symbol (:success if everything went well)."
        end

        steps_status[step][:result] = result
        return result unless result == :success
      end
      after = :"after_#{step}"
      send(after) if respond_to?(after)
      steps_status[step][:result] = result
      puts "Running step ~:#{step}~ complete."
    end
    :success
  rescue WizardException => e
    process_wizard_exception(e)
    :exception
  rescue Exception => e
    puts "* EXCEPTION: #{display_name} failed.\n#{e}\n#{__backtrace_text__(e)}"
    :exception
  end

  def __backtrace_text__(e)
    return e.__backtrace_to_org__ if e.respond_to?(:__backtrace_to_org__)

    (e.backtrace || []).join("\n")
  end

  def process_wizard_exception(e)
    console = __console__
    lines = e.console_primitives || []
    unless console
      puts lines.map(&:to_s).join("\n")
      return nil
    end
    width = console.respond_to?(:console_text_width) ? console.console_text_width : 80
    rule = '=' * width
    now = __now__
    console.clear_logs(global_at: now)
    ([rule] + lines + [rule]).each { |line| console.add_primitive(line, global_at: now + 3) }
    console.show if console.respond_to?(:show)
    nil
  end

  # The metadata file's key=value lines over the defaults; blank lines and
  # "#" lines are skipped.
  def get_metadata
    text = __read_metadata_text__
    return DEFAULT_METADATA.dup unless text

    DEFAULT_METADATA.merge(__parse_key_values__(text))
  end

  # The key=value lines of `text` as a Hash of Symbols to Strings, blank
  # lines and "#" lines skipped, blanks around keys and values trimmed.
  def __parse_key_values__(text)
    values = {}
    text.each_line do |line|
      line = line.strip
      next if line.empty? || line.start_with?('#')

      key, value = line.split('=', 2)
      next if value.nil? || key.strip.empty?

      values[key.strip.to_sym] = value.strip
    end
    values
  end

  def __read_metadata_text__
    $fwx.read_file(metadata_file_path)
  rescue Exception
    nil
  end
end

module FWX
  class Wizards
    attr_accessor :ios, :itch

    def initialize
      @ios = IOSWizard.new if Object.const_defined?(:IOSWizard)
      @itch = ItchWizard.new if Object.const_defined?(:ItchWizard)
    end

    def ios
      @ios ||= IOSWizard.new
    end

    def itch
      @itch ||= ItchWizard.new
    end
  end
end
