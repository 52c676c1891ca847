# The Itch wizard ($wizards.itch.start): fills in the game's metadata one
# console prompt at a time, writes metadata/game_metadata.txt and packages
# the game with the publish tool of the base directory.
class ItchWizard < Wizard
  PUBLISH_TOOL = 'fenwhistle-publish'
  DASHBOARD_URL = 'https://itch.io/dashboard'
  BUILDS_DIR = './builds'
  METADATA_KEYS = %i[devid devtitle gameid gametitle version icon].freeze
  PROMPTS = {
    devid: 'Please provide your username for Itch.',
    devtitle: 'Please provide the developer name shown on your Itch page (it may contain spaces).',
    gameid: 'Please provide the id of your game on Itch (the last part of its address).',
    gametitle: 'Please provide the title of your game.',
    version: 'Please provide the version of your game (for example 0.1).',
    icon: 'Please provide the path of your game\'s icon (a PNG inside the game directory).'
  }.freeze

  def display_name
    'Itch Wizard'
  end

  def help
    "* INFO: Itch Wizard\n" \
      "Walks you through the metadata of your game and packages it for Itch.\n" \
      "#+begin_src ruby\n" \
      "  $wizards.itch.start     # continue where you left off\n" \
      "  $wizards.itch.restart   # ask every question again\n" \
      "  $wizards.itch.reset     # forget the answers given so far\n" \
      "#+end_src\n"
  end

  def answers
    @answers ||= {}
  end

  def steps
    [:check_metadata]
  end

  def start
    result = execute_steps(steps)
    return result unless result == :success

    write_metadata unless answers.empty?
    result = deploy
    reset
    __prompt__('$wizards.itch.start')
    result
  end

  def restart
    reset
    start
  end

  def reset
    @answers = {}
    @steps_status = {}
    @last_executed_steps = []
    nil
  end

  METADATA_KEYS.each do |key|
    define_method(:"set_#{key}") do |value|
      answers[key] = value.to_s
      start
    end
  end

  # Keys whose line in the file is active (not commented out).
  def __active_keys__
    text = __read_metadata_text__ || ''
    keys = []
    text.each_line do |line|
      line = line.strip
      next if line.empty? || line.start_with?('#')

      key, value = line.split('=', 2)
      keys << key.strip.to_sym if value
    end
    keys
  end

  def __blank_metadata_text__
    METADATA_KEYS.map { |k| "##{k}=#{DEFAULT_METADATA[k]}" }.join("\n") + "\n"
  end

  # A Ruby String literal of `value` that evaluates to exactly that text.
  def __quote__(value)
    out = '"'
    value.to_s.each_char do |c|
      out << case c
             when '"', '\\', '#' then "\\#{c}"
             when "\n" then '\\n'
             else c
             end
    end
    out << '"'
  end

  # Each answer comes back in the tick it was typed, so the next prompt
  # replaces the command the console set for that tick.
  def __prompt__(command)
    console = __console__
    return nil unless console

    console.set_command_extended(command: command, force: true)
    console.show
  end

  def check_metadata
    text = __read_metadata_text__
    if text.nil? || text.lines.length < 6
      $fwx.write_file(metadata_file_path, (text || '') + __blank_metadata_text__)
      text = __read_metadata_text__ || ''
    end
    puts "* INFO: Contents of =#{metadata_file_path}=:\n#{text}"
    active = __active_keys__
    current = get_metadata
    METADATA_KEYS.each do |key|
      next if active.include?(key) || answers.key?(key)

      value = current[key] || DEFAULT_METADATA[key]
      puts "* PROMPT: #{PROMPTS[key]}"
      __prompt__("$wizards.itch.set_#{key} #{__quote__(value)}")
      return :"need_#{key}"
    end
    :success
  end

  # The given values as key=value lines, the missing ones as commented
  # defaults; other lines of the file (orientation, hd ...) are kept.
  def write_metadata
    text = __read_metadata_text__ || ''
    kept = text.lines.map(&:chomp).reject do |line|
      s = line.strip
      s = s[1..-1].to_s if s.start_with?('#')
      key = s.split('=', 2)[0].to_s.strip
      METADATA_KEYS.include?(key.to_sym) || line.strip.empty?
    end
    current = get_metadata
    active = __active_keys__
    lines = METADATA_KEYS.map do |key|
      if answers.key?(key)
        "#{key}=#{answers[key]}"
      elsif active.include?(key)
        "#{key}=#{current[key]}"
      else
        "##{key}=#{DEFAULT_METADATA[key]}"
      end
    end
    $fwx.write_file(metadata_file_path, (lines + kept).join("\n") + "\n")
    puts "* INFO: =#{metadata_file_path}= has been written."
    nil
  end

  def __base_dir__
    $fwx.respond_to?(:get_base_dir) ? $fwx.get_base_dir : '.'
  end

  def package_command
    base = __base_dir__
    tool = base.empty? ? PUBLISH_TOOL : "#{base}/#{PUBLISH_TOOL}"
    [tool, '--only-package']
  end

  def __mac__?
    $fwx.respond_to?(:platform) && $fwx.platform == 'Mac OS X'
  end

  def __empty_builds__
    builds = "#{__base_dir__}/builds"
    FFI::Misc.new.spawn_and_wait(['rm', '-rf', '--', builds])
    FFI::Misc.new.spawn_and_wait(['mkdir', '-p', '--', builds])
  end

  # Packages the game with the publish tool. Answers :success, or
  # :publish_tool_missing when the tool cannot start and
  # :publish_tool_failed when it exits with another status than 0; on a
  # failure nothing is opened, as there are no builds to show.
  def deploy
    command = package_command
    puts "* INFO: Packaging with: #{command.join(' ')}"
    __empty_builds__ if __mac__?
    result = FFI::Misc.new.spawn_and_wait(command)
    if result.nil?
      puts "* ERROR: The publish tool =#{command[0]}= could not be started, so the game was not packaged.\n" \
           'The publish tool is not part of the engine: put it beside the executable, make it executable, ' \
           'then run ~$wizards.itch.start~ again.'
      return :publish_tool_missing
    end

    output = result[:output].to_s
    puts output unless output.empty?
    status = result[:status]
    unless status == 0
      puts "* ERROR: The publish tool =#{command[0]}= failed (exit status #{status}), so the game was not packaged.\n" \
           'Its output is above; run ~$wizards.itch.start~ again once it is mended.'
      return :publish_tool_failed
    end

    puts '* INFO: The publish tool finished with status 0.'
    $fwx.openurl("file://#{__base_dir__}/builds".gsub(' ', '%20'))
    $fwx.openurl(DASHBOARD_URL)
    puts '* INFO: Builds for your game are located within the =./builds= directory.'
    :success
  end
end
